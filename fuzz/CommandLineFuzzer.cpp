// The command line on any argument text. The input is the text (the
// arguments joined by single blanks).
//
// Properties: an option is set only when its name is in the text, its letters
// matched in ASCII without regard to case (no Unicode case folding); each
// piece reported as not recognised is part of the text; nothing else is
// shown.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/Base_Func.h"
#include "fuzz/FuzzSupport.h"
#include "run/SharedValues.h"
#include "tests/common/ScriptedFrontEnd.h"

namespace {

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void CheckOption(const char* name, bool set, const std::string& text) {
    if (!set) return;
    KV_FUZZ_CHECK(AsciiLower(text).find(AsciiLower(name)) != std::string::npos,
                  std::string(name) + " set by " + kv::fuzz::Escaped(text));
}

// The piece the report quotes, without its slash: "... - '/" piece " не опознан!".
std::optional<std::string> QuotedPiece(const std::string& report) {
    const std::string before = "- '/";
    const std::string after = " не опознан!";
    const auto begin = report.find(before);
    if (begin == std::string::npos || report.size() < begin + before.size() + after.size() ||
        report.compare(report.size() - after.size(), after.size(), after) != 0)
        return std::nullopt;
    return report.substr(begin + before.size(),
                         report.size() - after.size() - begin - before.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kv::ResetSharedValues();
    kv::test::ScriptedFrontEnd frontEnd;
    kv::Base_Func::ParseCommandLine(text);

    const kv::OptionFlags& flags = kv::Options();
    CheckOption("UpdDB", flags.UpdDB, text);
    CheckOption("UpdSys", flags.UpdSys, text);
    CheckOption("UpdTempl", flags.UpdTempl, text);
    CheckOption("Silent", flags.Silent, text);
    CheckOption("No_Inet", flags.No_Inet, text);
    CheckOption("LoadKV", flags.LoadKV, text);

    KV_FUZZ_CHECK(frontEnd.errorBoxes.empty(), "an error box for " + kv::fuzz::Escaped(text));
    for (const kv::test::ShownMessage& message : frontEnd.messages) {
        KV_FUZZ_CHECK(message.IsReport(), "a question for " + kv::fuzz::Escaped(text));
        const std::optional<std::string> piece = QuotedPiece(message.text);
        KV_FUZZ_CHECK(piece && text.find(*piece) != std::string::npos,
                      kv::fuzz::Escaped(message.text) + " for " + kv::fuzz::Escaped(text));
    }
    return 0;
}
