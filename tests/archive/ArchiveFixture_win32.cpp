/*
 * Predicts a listed name by a round trip through the ANSI code page, and sets the smaller stress
 * count.
 */
#include "tests/archive/ArchiveFixture.h"

#include <windows.h>

#include "platform/text/WideText.h"

namespace kv::test {

const int kStressEntryCount = 600;

std::string AsTheCallerSees(const std::string& name) {
    const std::wstring wide = Widen(name);
    // The conversion calls reject a zero length, so an empty name returns early.
    if (wide.empty()) return {};
    // Without this flag a missing character could become a look-alike instead of "?".
    const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                             static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                             nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          ansi.data(), length, nullptr, nullptr);
    // One wide character per ANSI byte is the upper bound; the resize cuts it to the real length.
    std::wstring back(ansi.size(), L'\0');
    back.resize(static_cast<std::size_t>(::MultiByteToWideChar(
        CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), back.data(),
        static_cast<int>(back.size()))));
    return Narrow(back);
}

}  // namespace kv::test
