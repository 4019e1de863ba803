/*
 * Turns minisign key lines and signature files into structures and checks a file's bytes against
 * them with libsodium's Ed25519. A check picks the key by the signature's key id, verifies the
 * signature over the file or its BLAKE2b-512 hash, and then verifies the global signature over the
 * trusted comment. A failure at any of these steps ends in another verdict than Verified. The
 * entry points that reach libsodium initialise it first, so the helpers in the unnamed namespace
 * rely on that having been done. Malformed text is reported through empty optionals, and only a
 * libsodium that cannot start throws from here directly.
 */
#include "signature/Minisign.h"

#include <sodium.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/files/Files.h"
#include "platform/files/InputFile.h"
#include "platform/text/AsciiText.h"

namespace kv::sig {

namespace {

// The blank at the end belongs to both prefixes: ParseSignature does not trim these lines, so a
// line that stops at the colon is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 1 MiB, or 1048576 bytes: the memory that hashing and copying need stays the same however large
// the file is.
constexpr std::size_t kChunkSize = 1 << 20;

// sodium_init returns 1 when the library is already set up, so each entry point can call this
// again at little cost; only a negative result is a failure.
void InitialiseSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string_view Trimmed(std::string_view text) { return TrimmedBlanks(text); }

// Standard base64 with padding that decodes to exactly `size` bytes.
bool DecodeBase64(std::string_view text, unsigned char* out, std::size_t size) {
    // Decoding goes through a buffer of its own, so `out` stays untouched unless the whole text is
    // good. The sizes used here, 42, 74 and 64 bytes, correspond to 56, 100 and 88 characters of
    // base64.
    std::vector<unsigned char> buffer(size + 3);
    std::size_t decoded = 0;
    // The null pointers make it strict: no characters are skipped inside the text, and anything
    // left after the base64 is an error.
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &decoded,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    if (decoded != size) return false;
    std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size), out);
    return true;
}

// The lines of a signature file: LF or CR LF.
std::vector<std::string_view> Lines(std::string_view content) {
    // The views point into `content`, which must outlive them. A line feed at the very end starts
    // no further line: "a\nb\n" gives two lines.
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return lines;
}

// Reads up to `limit` bytes; false on a read error.
bool ReadAtMost(InputFile& file, std::size_t limit, std::string& out) {
    // A whole buffer is appended at a time, so `out` can pass `limit` by up to 4095 bytes; the
    // caller has to compare the size itself.
    char buffer[4096];
    while (out.size() < limit) {
        const long long got = file.Read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// The BLAKE2b-512 of the whole file, read a chunk at a time.
// With `copy`, every chunk hashed is written there too before the next is
// read. Read by offset, so the descriptor's own position does not matter.
bool HashFile(InputFile& file, unsigned char (&hash)[crypto_generichash_BYTES_MAX],
              InputFile* copy = nullptr, int* copyError = nullptr) {
    crypto_generichash_state state;
    // The digest length is a parameter of BLAKE2b, not a mere cut of the result, so the same 64
    // bytes must be named here and in the final call.
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    std::vector<unsigned char> chunk(kChunkSize);
    std::uint64_t offset = 0;
    for (;;) {
        const long long got = file.ReadAt(chunk.data(), chunk.size(), offset);
        if (got < 0) return false;
        if (got == 0) break;
        crypto_generichash_update(&state, chunk.data(), static_cast<std::size_t>(got));
        // The chunk just hashed is the one written, with no second read of the source between the
        // two. A caller that passes `copy` must pass `copyError` as well.
        if (copy != nullptr) {
            *copyError = copy->WriteAllAt(chunk.data(), static_cast<std::size_t>(got), offset);
            if (*copyError != 0) return false;
        }
        // Advancing by what was really read makes a short read harmless: the next one starts at
        // the first byte not yet hashed.
        offset += static_cast<std::uint64_t>(got);
    }
    crypto_generichash_final(&state, hash, sizeof hash);
    return true;
}

// Copies the whole file without looking at it; false on a read or write error.
bool CopyAll(InputFile& file, InputFile& copy, int& copyError) {
    std::vector<unsigned char> chunk(kChunkSize);
    std::uint64_t offset = 0;
    for (;;) {
        const long long got = file.ReadAt(chunk.data(), chunk.size(), offset);
        if (got < 0) return false;
        if (got == 0) return true;
        // `copyError` is set only by writes; after a failed read it keeps its former value, 0 at
        // the start, which is how the caller tells the two failures apart.
        copyError = copy.WriteAllAt(chunk.data(), static_cast<std::size_t>(got), offset);
        if (copyError != 0) return false;
        offset += static_cast<std::uint64_t>(got);
    }
}

// The key id only selects a key and proves nothing by itself. The first match wins, and the
// pointer leads into `keys`, so that vector must stay unchanged while it is used.
const PublicKey* KeyFor(const Signature& signature, const std::vector<PublicKey>& keys) {
    for (const PublicKey& candidate : keys)
        if (candidate.keyId == signature.keyId) return &candidate;
    return nullptr;
}

// Ed25519 over the file itself, which must be whole in memory: mapped, not read.
Verdict VerifyLegacy(InputFile& file, const Signature& signature, const PublicKey& key) {
    std::uint64_t fileSize = 0;
    // The comparison comes before the cast: with a 32-bit size_t a file of 4 GiB or more would
    // otherwise be cut to a smaller size and checked only in part.
    if (!file.RegularFileSize(fileSize) || fileSize > SIZE_MAX) return Verdict::FileUnreadable;
    const auto size = static_cast<std::size_t>(fileSize);
    // An empty file has no bytes to map, yet it can carry a valid signature, so the empty message
    // is checked directly with a real address to point at.
    if (size == 0) {
        static const unsigned char none = 0;
        return crypto_sign_verify_detached(signature.signature.data(), &none, 0, key.key.data()) == 0
                   ? Verdict::Verified
                   : Verdict::Mismatch;
    }
    const unsigned char* mapped = file.MapWhole(size);
    if (mapped == nullptr) return Verdict::FileUnreadable;
    const bool good =
        crypto_sign_verify_detached(signature.signature.data(), mapped, size, key.key.data()) == 0;
    return good ? Verdict::Verified : Verdict::Mismatch;
}

// The signed message is the 64 raw bytes of the hash, not their hexadecimal text.
Verdict VerifyPrehashed(InputFile& file, const Signature& signature, const PublicKey& key) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    if (!HashFile(file, hash)) return Verdict::FileUnreadable;
    return crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash,
                                       key.key.data()) == 0
               ? Verdict::Verified
               : Verdict::Mismatch;
}

bool GlobalSignatureHolds(const Signature& signature, const PublicKey& key) {
    // The message is the 64 signature bytes followed directly by the comment's text, without its
    // prefix or line end: a comment of 40 bytes makes 104. This ties the comment to one signature,
    // so it cannot be swapped for the comment of another.
    std::vector<unsigned char> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return crypto_sign_verify_detached(signature.globalSignature.data(), message.data(),
                                       message.size(), key.key.data()) == 0;
}

Verification VerifyOpenFile(InputFile& file, const Signature& signature, const PublicKey& key) {
    Verification result;
    result.signedBy = signature.keyId;
    result.verdict = signature.prehashed ? VerifyPrehashed(file, signature, key)
                                         : VerifyLegacy(file, signature, key);
    // The comment is checked only after the file has passed, and this step can only lower the
    // verdict. Without it a changed timestamp or file name in the comment would go unnoticed.
    if (result.verdict == Verdict::Verified && !GlobalSignatureHolds(signature, key))
        result.verdict = Verdict::Mismatch;
    return result;
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view base64Line) {
    InitialiseSodium();
    // Two letters, eight bytes of key id and 32 bytes of key: 42 in all, which gives the offsets 2
    // and 10 below.
    unsigned char raw[2 + 8 + 32];
    if (!DecodeBase64(Trimmed(base64Line), raw, sizeof raw)) return std::nullopt;
    if (raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
    PublicKey key;
    std::copy(raw + 2, raw + 10, key.keyId.begin());
    std::copy(raw + 10, raw + 42, key.key.begin());
    return key;
}

PublicKeyList ParsePublicKeyList(std::string_view value) {
    PublicKeyList list;
    while (true) {
        const auto comma = value.find(',');
        const std::string_view text = Trimmed(value.substr(0, comma));
        std::optional<PublicKey> key = ParsePublicKey(text);
        // One bad entry discards the keys already read, so a list is never used in part. An empty
        // entry counts as bad too: "A,,B", a trailing comma or an empty value all set `malformed`
        // to an empty text, so test the optional and not its length.
        if (!key) {
            list.keys.clear();
            list.malformed = std::string(text);
            return list;
        }
        list.keys.push_back(*key);
        if (comma == std::string_view::npos) return list;
        value.remove_prefix(comma + 1);
    }
}

std::optional<Signature> ParseSignature(std::string_view content) {
    InitialiseSodium();
    const std::vector<std::string_view> lines = Lines(content);
    if (lines.size() < 4) return std::nullopt;
    // Nothing but blank lines may follow the four.
    for (std::size_t index = 4; index < lines.size(); ++index)
        if (!Trimmed(lines[index]).empty()) return std::nullopt;
    if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return std::nullopt;

    // Two letters, eight bytes of key id and 64 of signature, 74 in all; the letters differ only
    // in the case of the second one.
    unsigned char raw[2 + 8 + 64];
    if (!DecodeBase64(Trimmed(lines[1]), raw, sizeof raw)) return std::nullopt;
    Signature signature;
    if (raw[0] == 'E' && raw[1] == 'D') {
        signature.prehashed = true;
    } else if (raw[0] == 'E' && raw[1] == 'd') {
        signature.prehashed = false;
    } else {
        return std::nullopt;
    }
    std::copy(raw + 2, raw + 10, signature.keyId.begin());
    std::copy(raw + 10, raw + 74, signature.signature.begin());
    // Taken untrimmed, because the global signature covers these exact bytes; dropping a blank at
    // the end would make a good signature fail.
    signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (!DecodeBase64(Trimmed(lines[3]), signature.globalSignature.data(),
                      signature.globalSignature.size()))
        return std::nullopt;
    return signature;
}

std::string KeyIdText(const KeyId& keyId) {
    // minisign prints the id as a little-endian number, without leading zeros.
    uint64_t number = 0;
    // Going from the last byte to the first makes the first byte the lowest: an id of 01 02
    // followed by six zero bytes becomes 0x201 and prints as "201".
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) number = (number << 8) | *byte;
    // 64 bits need at most 16 hexadecimal digits, and one more place holds the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%" PRIX64, number);
    return digits;
}

std::optional<Signature> ReadSignatureFile(const std::string& signaturePath, bool& missing) {
    InitialiseSodium();
    InputFile file(signaturePath);
    // Only ENOENT counts as missing. A file that is there but cannot be opened, for lack of
    // permission for instance, leaves `missing` false, and VerifyFile then reports it as
    // unreadable.
    missing = !file.IsOpen() && file.OpenError() == ENOENT;
    if (!file.IsOpen()) return std::nullopt;
    std::string content;
    // Asking for one byte over the limit shows whether the file is too long: 16385 bytes or more
    // are refused, not cut off and parsed.
    if (!ReadAtMost(file, kLongestSignatureFile + 1, content)) return std::nullopt;
    if (content.size() > kLongestSignatureFile) return std::nullopt;
    return ParseSignature(content);
}

Verification VerifyDescriptor(int fd, const Signature& signature,
                              const std::vector<PublicKey>& keys) {
    InitialiseSodium();
    Verification result;
    result.signedBy = signature.keyId;
    const PublicKey* key = KeyFor(signature, keys);
    result.verdict = Verdict::UnknownKey;
    if (key == nullptr) return result;
    InputFile file(fd);
    return VerifyOpenFile(file, signature, *key);
}

Verification VerifyWhileCopying(int sourceFd, int copyFd, const Signature& signature,
                                const std::vector<PublicKey>& keys, int& copyError) {
    InitialiseSodium();
    copyError = 0;
    Verification result;
    result.signedBy = signature.keyId;
    const PublicKey* key = KeyFor(signature, keys);
    result.verdict = Verdict::UnknownKey;
    // With no matching key the function leaves before anything is written, so the copy is as empty
    // as it was.
    if (key == nullptr) return result;
    InputFile source(sourceFd);
    InputFile copy(copyFd);
    if (signature.prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        // A failed write ends in FileUnreadable as well; a `copyError` other than 0 tells the
        // caller that the copy was at fault and not the source.
        if (!HashFile(source, hash, &copy, &copyError)) {
            result.verdict = Verdict::FileUnreadable;
            return result;
        }
        result.verdict = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash,
                                                     key->key.data()) == 0
                             ? Verdict::Verified
                             : Verdict::Mismatch;
    } else {
        // Over the file itself: the copy is whole first, and it is the copy
        // that is checked.
        if (!CopyAll(source, copy, copyError)) {
            result.verdict = Verdict::FileUnreadable;
            return result;
        }
        result.verdict = VerifyLegacy(copy, signature, *key);
    }
    // By now the copy holds all the bytes whatever the verdict, so the caller must look at the
    // verdict before using it.
    if (result.verdict == Verdict::Verified && !GlobalSignatureHolds(signature, *key))
        result.verdict = Verdict::Mismatch;
    return result;
}

Verification VerifyFile(const std::string& filePath, const std::string& signaturePath,
                        const std::vector<PublicKey>& keys) {
    InitialiseSodium();
    Verification result;
    bool missing = false;
    const std::optional<Signature> signature = ReadSignatureFile(signaturePath, missing);
    if (missing) return result;
    // From here on the verdict is set ahead of each test to what its failure would mean, so an
    // early return already carries the right answer.
    result.verdict = Verdict::SignatureUnreadable;
    if (!signature) return result;
    result.signedBy = signature->keyId;
    if (KeyFor(*signature, keys) == nullptr) {
        result.verdict = Verdict::UnknownKey;
        return result;
    }
    InputFile file(filePath);
    result.verdict = Verdict::FileUnreadable;
    if (!file.IsOpen()) return result;
    return VerifyOpenFile(file, *signature, *KeyFor(*signature, keys));
}

TrustedFields ParseTrustedComment(std::string_view comment) {
    TrustedFields fields;
    bool timestampTwice = false, fileTwice = false;
    for (;;) {
        const auto tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with("timestamp:")) {
            timestampTwice = timestampTwice || fields.timestamp.has_value();
            const std::string_view digits = field.substr(10);
            int64_t value = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // from_chars takes a minus sign, stops at the first foreign character and reports
            // overflow, so all three are tested: "1700000000" is accepted, while "-5", "17x" and a
            // number beyond 64 bits leave the field unset.
            if (!digits.empty() && digits.front() != '-' && error == std::errc() &&
                end == digits.data() + digits.size())
                fields.timestamp = value;
        } else if (field.starts_with("file:")) {
            fileTwice = fileTwice || fields.file.has_value();
            // The name runs to the next tab or the end of the comment, so it may contain blanks;
            // "file:" with nothing after it gives an empty name, not an unset one.
            fields.file = std::string(field.substr(5));
        }
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    // A comment that says it twice says nothing that can be relied on.
    if (timestampTwice) fields.timestamp.reset();
    if (fileTwice) fields.file.reset();
    return fields;
}

}  // namespace kv::sig
