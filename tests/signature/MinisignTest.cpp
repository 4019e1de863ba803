// The signature module against the real minisign tool: keys and signatures
// are made at test time, and every verdict is compared with what
// `minisign -V` says about the same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signature/Minisign.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using sig::Verdict;
using test::ReadFile;
using test::RunCommand;
using test::TempFolder;
using test::WriteFile;

// Keeps spaces and tabs in a path or comment as one shell word. Nothing is escaped, so the text
// must not hold a single quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A key pair made by minisign in the folder, without a password.
struct KeyPair {
    std::string pub;     // the minisign.pub file
    std::string secret;  // the secret key file
    std::string line;    // the base64 line of the public key file
};

// Runs the tool with -W so that it asks for no password, then takes the second line of the public
// key file, which is the form sig::ParsePublicKey is given.
KeyPair MakeKey(const TempFolder& folder, const std::string& name) {
    KeyPair pair{folder / (name + ".pub"), folder / (name + ".key"), ""};
    const int status = RunCommand("minisign -G -W -p " + Quoted(pair.pub) + " -s " +
                                  Quoted(pair.secret) + " >/dev/null 2>&1");
    // EXPECT and not ASSERT, since an ASSERT can only stand in a function that returns void. A
    // failure is recorded and the test goes on with whatever the files hold.
    EXPECT_EQ(status, 0) << "minisign -G failed: is the minisign package installed?";
    const std::string content = ReadFile(pair.pub);
    // Skips the comment line. For empty content npos + 1 wraps to 0, so the line comes out empty
    // and substr does not throw.
    const auto start = content.find('\n') + 1;
    pair.line = content.substr(start, content.find('\n', start) - start);
    return pair;
}

// minisign -S of file into signature; legacy gives the "Ed" algorithm.
void Sign(const KeyPair& key, const std::string& file, const std::string& signature,
          bool legacy = false, const std::string& comment = "") {
    std::string command = std::string("minisign -S") + (legacy ? "l" : "") + " -s " +
                          Quoted(key.secret) + " -m " + Quoted(file) + " -x " + Quoted(signature);
    if (!comment.empty()) command += " -t " + Quoted(comment);
    // Standard input is /dev/null, so a prompt meets end of file instead of blocking the test. The
    // ASSERT leaves only this function: the calling test continues after a failed signing.
    ASSERT_EQ(RunCommand(command + " </dev/null >/dev/null 2>&1"), 0) << command;
}

// What minisign itself says: the file verifies with one of the keys.
bool MinisignAccepts(const std::vector<KeyPair>& keys, const std::string& file,
                     const std::string& signature) {
    // Each run of minisign gets one key, so a list means that any one of them may accept. An empty
    // list accepts nothing.
    for (const KeyPair& key : keys) {
        if (RunCommand("minisign -V -q -p " + Quoted(key.pub) + " -m " + Quoted(file) + " -x " +
                       Quoted(signature) + " >/dev/null 2>&1") == 0)
            return true;
    }
    return false;
}

// Keeps the order of the keys. One that does not parse fails the test and is left out of the
// result.
std::vector<sig::PublicKey> Parsed(const std::vector<KeyPair>& keys) {
    std::vector<sig::PublicKey> parsed;
    for (const KeyPair& key : keys) {
        std::optional<sig::PublicKey> publicKey = sig::ParsePublicKey(key.line);
        EXPECT_TRUE(publicKey.has_value()) << key.line;
        if (publicKey) parsed.push_back(*publicKey);
    }
    return parsed;
}

// lineIndex counts from 0, and the line's own end stays in place. The line must exist: past the
// last line end, find gives npos, the + 1 wraps to 0, and text at the start would be replaced.
void ReplaceLine(const std::string& path, int lineIndex, const std::string& newLine) {
    std::string content = ReadFile(path);
    std::size_t start = 0;
    for (int index = 0; index < lineIndex; ++index) start = content.find('\n', start) + 1;
    content.replace(start, content.find('\n', start) - start, newLine);
    WriteFile(path, content);
}

// GoogleTest builds a new fixture for each test, so no test sees the keys or files of another.
class MinisignTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the keys and paths below are made from it.
    TempFolder folder;
    KeyPair first = MakeKey(folder, "first");
    KeyPair second = MakeKey(folder, "second");
    // Only paths are set here; each test writes the files it needs. The name kv512.zip also ends
    // up in the trusted comment that minisign writes by default.
    std::string archive = folder / "kv512.zip";
    std::string signature = folder / "kv512.zip.minisig";
    std::string other = folder / "kv511.zip";
};

TEST_F(MinisignTest, VerdictsAgreeWithMinisign) {
    struct Row {
        const char* name;
        // Runs inside the loop below, not when the table is built, so each row finds the folder as
        // the loop has just cleared it.
        std::function<void()> prepare;
        std::vector<KeyPair> keys;
        Verdict expected;
    };
    // 19 bytes of text and 3000 of 'x', 3019 in all. The space after \x04 ends the hex escape; a
    // hex digit there would become part of it.
    const std::string content = std::string("PK\x03\x04 archive bytes\n") + std::string(3000, 'x');
    const std::vector<Row> rows = {
        {"good signature", [&] { WriteFile(archive, content); Sign(first, archive, signature); },
         {first}, Verdict::Verified},
        {"legacy algorithm over the file",
         [&] { WriteFile(archive, content); Sign(first, archive, signature, true); }, {first},
         Verdict::Verified},
        {"empty file, legacy",
         [&] { WriteFile(archive, ""); Sign(first, archive, signature, true); }, {first},
         Verdict::Verified},
        {"second of two keys",
         [&] { WriteFile(archive, content); Sign(second, archive, signature); }, {first, second},
         Verdict::Verified},
        {"signature file with CR LF line ends, as copied through Windows",
         [&] {
             WriteFile(archive, content);
             Sign(first, archive, signature);
             std::string text = ReadFile(signature), crlf;
             // Both branches are made std::string because the two sides of ?: need a common type.
             // Every line end gains a CR, also the last one.
             for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             WriteFile(signature, crlf);
         },
         {first}, Verdict::Verified},
        {"signature file without its last line end",
         [&] {
             WriteFile(archive, content);
             Sign(first, archive, signature);
             const std::string text = ReadFile(signature);
             WriteFile(signature, text.substr(0, text.size() - 1));
         },
         {first}, Verdict::Verified},
        {"a byte changed after signing",
         [&] {
             WriteFile(archive, content);
             Sign(first, archive, signature);
             std::string changed = content;
             // Index 1000 lies in the run of 'x', which becomes 'y'. The length stays 3019, so
             // only the content can give the change away.
             changed[1000] ^= 1;
             WriteFile(archive, changed);
         },
         {first}, Verdict::Mismatch},
        {"a byte changed, legacy",
         [&] {
             WriteFile(archive, content);
             Sign(first, archive, signature, true);
             WriteFile(archive, content + "!");
         },
         {first}, Verdict::Mismatch},
        {"the signature of another archive",
         [&] {
             WriteFile(archive, content);
             WriteFile(other, content + "older");
             // The signing key is in the list, so its id is recognised and the verdict has to come
             // from the bytes: Mismatch, not UnknownKey.
             Sign(first, other, signature);
         },
         {first}, Verdict::Mismatch},
        {"a key not in the list",
         [&] { WriteFile(archive, content); Sign(second, archive, signature); }, {first},
         Verdict::UnknownKey},
        {"trusted comment changed",
         [&] {
             WriteFile(archive, content);
             Sign(first, archive, signature, false, "timestamp:1\tfile:kv512.zip");
             // Index 2 is the third line, after the untrusted comment and the signature. The
             // archive's own signature still holds here; only the global signature on the fourth
             // line covers the trusted comment, so this row fails if that one is not checked.
             ReplaceLine(signature, 2, "trusted comment: timestamp:2\tfile:kv512.zip");
         },
         {first}, Verdict::Mismatch},
        {"signature truncated to two lines",
         [&] {
             WriteFile(archive, content);
             Sign(first, archive, signature);
             const std::string text = ReadFile(signature);
             // The inner find gives the end of the first line, the outer one the end of the
             // second, and + 1 keeps that line end. The trusted comment and the global signature
             // are gone.
             WriteFile(signature, text.substr(0, text.find('\n', text.find('\n') + 1) + 1));
         },
         {first}, Verdict::SignatureUnreadable},
        {"signature cut in its base64",
         [&] {
             WriteFile(archive, content);
             Sign(first, archive, signature);
             const std::string text = ReadFile(signature);
             // Keeps the first line, its line end and 39 characters of the signature's base64.
             WriteFile(signature, text.substr(0, text.find('\n') + 40));
         },
         {first}, Verdict::SignatureUnreadable},
        {"not a signature at all",
         [&] { WriteFile(archive, content); WriteFile(signature, "PK\x03\x04"); }, {first},
         Verdict::SignatureUnreadable},
        {"no signature file", [&] { WriteFile(archive, content); }, {first},
         Verdict::SignatureMissing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before left behind. Otherwise the last row, which writes no
        // signature, would find an old one and not give SignatureMissing.
        std::remove(archive.c_str());
        std::remove(signature.c_str());
        row.prepare();
        const sig::Verification result = sig::VerifyFile(archive, signature, Parsed(row.keys));
        EXPECT_EQ(result.verdict, row.expected);
        if (row.expected != Verdict::SignatureMissing) {
            // minisign's exit status is used only as yes or no, so Mismatch, UnknownKey and
            // SignatureUnreadable must all meet a refusal. Which of them it is rests on the row's
            // expected value alone.
            EXPECT_EQ(result.verdict == Verdict::Verified,
                      MinisignAccepts(row.keys, archive, signature));
        }
    }
}

TEST_F(MinisignTest, UnknownKeyNamesTheSigningKeyAsMinisignPrintsIt) {
    WriteFile(archive, "bytes");
    Sign(second, archive, signature);
    const sig::Verification result = sig::VerifyFile(archive, signature, Parsed({first}));
    ASSERT_EQ(result.verdict, Verdict::UnknownKey);
    // minisign's public key comment: "minisign public key <id>".
    const std::string comment = ReadFile(second.pub).substr(0, ReadFile(second.pub).find('\n'));
    // The whole line is compared, so the digits, their case and their order must all be
    // minisign's.
    EXPECT_EQ(comment, "untrusted comment: minisign public key " + sig::KeyIdText(result.signedBy));
}

// The trusted comment minisign writes, read back as the installers read it.
TEST_F(MinisignTest, TrustedCommentGivesTheSignedNameAndTime) {
    WriteFile(archive, "archive");
    Sign(first, archive, signature);
    // Starts as true so that the check below shows the call itself set it to false.
    bool missing = true;
    const std::optional<sig::Signature> signed_ = sig::ReadSignatureFile(signature, missing);
    ASSERT_TRUE(signed_);
    EXPECT_FALSE(missing);
    const sig::TrustedFields fields = sig::ParseTrustedComment(signed_->trustedComment);
    // The archive was signed by its full path, yet the comment holds the bare file name.
    EXPECT_EQ(fields.file, "kv512.zip");
    ASSERT_TRUE(fields.timestamp);
    // A lower bound, as minisign stamps the time from the machine's clock and the exact second is
    // not known here.
    EXPECT_GT(*fields.timestamp, 1600000000);

    struct Case {
        const char* comment;
        std::optional<int64_t> timestamp;
        std::optional<std::string> file;
    };
    // Fields are parted by tabs only, so "timestamp:1 file:a.zip" is one field with a bad number
    // and gives neither value. A bad timestamp does not spoil the file name beside it, a field
    // given twice counts as absent, and an empty name is present but empty, unlike nullopt.
    const Case cases[] = {
        {"timestamp:1700000000\tfile:kv 5.zip\thashed", 1700000000, "kv 5.zip"},
        {"file:kv512.zip", std::nullopt, "kv512.zip"},
        {"timestamp:12x\tfile:a.zip", std::nullopt, "a.zip"},
        {"timestamp:-5\tfile:a.zip", std::nullopt, "a.zip"},
        {"timestamp:\tfile:", std::nullopt, ""},
        {"timestamp:1 file:a.zip", std::nullopt, std::nullopt},
        {"timestamp:1\ttimestamp:9\tfile:a.zip\tfile:b.zip", std::nullopt, std::nullopt},
        {"a release", std::nullopt, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
        const sig::TrustedFields parsed = sig::ParseTrustedComment(row.comment);
        EXPECT_EQ(parsed.timestamp, row.timestamp);
        EXPECT_EQ(parsed.file, row.file);
    }
}

#ifdef O_BINARY
// Without this flag Windows opens in text mode and translates line ends, and the content below
// holds nearly every byte value.
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

// The copy holds the bytes that were hashed, with either algorithm, and a
// copy of another file's bytes fails.
TEST_F(MinisignTest, CopyMadeWhileCheckingHoldsWhatWasChecked) {
    std::string content;
    // The pattern repeats after 251 bytes, which does not divide a power of two, so blocks of such
    // a size copied twice or in the wrong order would show. The product stays near 22 million,
    // well within int.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>(i * 7 % 251);
    WriteFile(archive, content);
    WriteFile(other, content + "x");
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        Sign(first, archive, signature, legacy);
        bool missing = false;
        const std::optional<sig::Signature> signed_ = sig::ReadSignatureFile(signature, missing);
        ASSERT_TRUE(signed_);
        for (const std::string& source : {archive, other}) {
            const std::string copyPath = folder / "copy";
            // O_EXCL below refuses an existing file, and from the second pass on the copy of the
            // pass before is there.
            std::filesystem::remove(copyPath);
            const int in = ::open(source.c_str(), O_RDONLY | kBinary);
            // Opened for reading too, because VerifyDescriptor later reads the copy back through
            // this same descriptor.
            const int copy = ::open(copyPath.c_str(), O_CREAT | O_EXCL | O_RDWR | kBinary, 0600);
            ASSERT_GE(in, 0);
            ASSERT_GE(copy, 0);
            int copyError = -1;
            const sig::Verification result =
                sig::VerifyWhileCopying(in, copy, *signed_, Parsed({first}), copyError);
            // A signature that does not fit is no copy error: the copy is complete for both
            // sources, and only the verdict tells them apart. The start value -1 shows that the
            // call sets it.
            EXPECT_EQ(copyError, 0);
            EXPECT_EQ(result.verdict, source == archive ? sig::Verdict::Verified
                                                        : sig::Verdict::Mismatch);
            // The signer is the first key, so a list with only the second gives UnknownKey for
            // both sources, even where the bytes would not match either.
            EXPECT_EQ(sig::VerifyDescriptor(copy, *signed_, Parsed({second})).verdict,
                      sig::Verdict::UnknownKey);
            ::close(in);
            ::close(copy);
            // EXPECT_TRUE over ==, so that a failure does not print megabytes of content.
            EXPECT_TRUE(ReadFile(copyPath) == ReadFile(source));
        }
    }
}

// The keys made for the other tests are random and seldom have an id with a leading zero, so a
// fixed one is used. The last byte is printed first, and 0x0D gives "D", not "0D": 15 digits
// instead of 16.
TEST(MinisignKeyId, PrintedWithoutLeadingZerosAsMinisignDoes) {
    // A key made by minisign here; its file's comment read
    // "minisign public key D940681BB6F5A0B" (the id's last byte is 0x0D).
    const auto key = sig::ParsePublicKey("RWQLWm+7gQaUDbv/JSBSZehHJsO6VZjHR8Nff8rAO5RHh3+mqa/dy5f7");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(sig::KeyIdText(key->keyId), "D940681BB6F5A0B");
}

TEST_F(MinisignTest, LargeFileIsHashedInChunks) {
    // Larger than one read chunk and not a multiple of it.
    std::string content;
    // 449394 rounds of 7 bytes make 3145758, which is 30 bytes more than 3 MiB.
    for (int index = 0; index < (3 << 20) / 7 + 5; ++index) content += "abcdefg";
    WriteFile(archive, content);
    Sign(first, archive, signature);
    EXPECT_EQ(sig::VerifyFile(archive, signature, Parsed({first})).verdict, Verdict::Verified);
    std::string changed = content;
    // Index 2097169 held an 'e', and 'Z' is nowhere in the pattern, so the byte really changes.
    // The signature stays that of the unchanged content.
    changed[(2 << 20) + 17] = 'Z';  // in the third chunk
    WriteFile(archive, changed);
    EXPECT_EQ(sig::VerifyFile(archive, signature, Parsed({first})).verdict, Verdict::Mismatch);
}

TEST_F(MinisignTest, KeyListsAreReadWhole) {
    struct Row {
        std::string value;
        std::size_t keys;
        std::optional<std::string> malformed;
    };
    // Spaces around an entry are dropped. One bad entry empties the whole list, even with good
    // keys beside it, and is handed back as written; the empty entry between two commas is
    // reported as "", which is not the same as nullopt.
    const std::vector<Row> rows = {
        {first.line, 1, std::nullopt},
        {" " + first.line + " , " + second.line + " ", 2, std::nullopt},
        {first.line + ",RWQgarbage", 0, "RWQgarbage"},
        {first.line + ",," + second.line, 0, ""},
        {first.line + "=", 0, first.line + "="},
        // A signature line is base64 too, but of another length.
        {ReadFile(first.pub).substr(0, 20), 0, ReadFile(first.pub).substr(0, 20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const sig::PublicKeyList list = sig::ParsePublicKeyList(row.value);
        EXPECT_EQ(list.keys.size(), row.keys);
        EXPECT_EQ(list.malformed, row.malformed);
    }
}

}  // namespace
}  // namespace kv
