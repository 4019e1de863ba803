// Checking minisign signatures: the public keys a publisher hands out (the
// base64 line of minisign.pub) and the .minisig file beside a signed file.
// The only place that calls libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sig {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId keyId{};
    std::array<unsigned char, 32> key{};
};

// The base64 line of a minisign.pub: "Ed", the key id and the Ed25519 key.
// Blanks around it are ignored; nullopt when it is anything else.
std::optional<PublicKey> ParsePublicKey(std::string_view base64Line);

// A setting of one or more such lines separated by commas.
struct PublicKeyList {
    std::vector<PublicKey> keys;
    // The first text that is not a key (as given, blanks removed); when set,
    // the list is unusable as a whole.
    std::optional<std::string> malformed;
};
PublicKeyList ParsePublicKeyList(std::string_view value);

// The contents of a .minisig file.
struct Signature {
    bool prehashed = true;  // "ED": over the BLAKE2b-512 of the file; "Ed": over the file
    KeyId keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{};  // over signature + trusted comment
};

// The four lines of a .minisig file (LF or CR LF); nullopt when they are not.
std::optional<Signature> ParseSignature(std::string_view content);

// The key id as minisign's comments print it: hex, last byte first, no
// leading zeros.
std::string KeyIdText(const KeyId& keyId);

enum class Verdict {
    Verified,
    SignatureMissing,     // no signature file
    SignatureUnreadable,  // a signature file that cannot be read or is not one
    UnknownKey,           // signed by a key that is not in the list
    Mismatch,             // the file or the trusted comment changed, or another file's signature
    FileUnreadable,       // the signed file itself cannot be read
};

struct Verification {
    Verdict verdict = Verdict::SignatureMissing;
    KeyId signedBy{};  // the signature's key id, once the signature could be read
};

// Checks filePath against its signature file with the keys: the key id must
// be one of theirs, the signature must hold for the file's bytes and the
// global signature for the trusted comment. The file is read in chunks for a
// prehashed signature and mapped into memory for a legacy one.
Verification VerifyFile(const std::string& filePath, const std::string& signaturePath,
                        const std::vector<PublicKey>& keys);

// Reads and parses a signature file; nullopt when it is missing (`missing`
// set), unreadable, too long or not one.
std::optional<Signature> ReadSignatureFile(const std::string& signaturePath, bool& missing);

// The same check for a file already open: its bytes are read from offset 0
// whatever the descriptor's position, which is left as it was.
Verification VerifyDescriptor(int fd, const Signature& signature,
                              const std::vector<PublicKey>& keys);

// The same check made while the file is copied: every byte that goes into
// `copyFd` (an empty file open for reading and writing) is the byte hashed, so
// a verified copy holds exactly what was checked, whatever happens to the
// source meanwhile. The copy is flushed to its file system only by the
// caller; `copyError` is the errno of a failed write, 0 otherwise.
Verification VerifyWhileCopying(int sourceFd, int copyFd, const Signature& signature,
                                const std::vector<PublicKey>& keys, int& copyError);

// The fields minisign writes into the trusted comment by default:
// "timestamp:<seconds>\tfile:<name>" and, for a prehashed signature,
// "\thashed". Each is unset when the comment does not hold it in that form.
struct TrustedFields {
    std::optional<int64_t> timestamp;
    std::optional<std::string> file;
};
TrustedFields ParseTrustedComment(std::string_view comment);

// A signature file is read only up to this size: a real one has about 300
// bytes, its trusted comment at most a few hundred more.
inline constexpr std::size_t kLongestSignatureFile = 16 * 1024;

}  // namespace kv::sig
