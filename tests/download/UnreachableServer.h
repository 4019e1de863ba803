// What the first operation that meets an unreachable update server leaves:
// its own reports, then one more in plain words; the run's record of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "run/FrontEnd.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/ScriptedFrontEnd.h"

namespace kv::test {

inline constexpr const char* kRemainingSkipped = "Остальные обновления в этот раз не загружаются.";

// The last of the messages is the plain one: it names the server, says what
// the failure means and that the remaining downloads are skipped, and never
// holds the password.
inline void ExpectReportedUnreachable(const ScriptedFrontEnd& ui, uint32_t number,
                                      const std::string& meaning) {
    EXPECT_EQ(UpdateServerFailure(), number);
    EXPECT_TRUE(RunIncomplete());
    ASSERT_FALSE(ui.messages.empty());
    const ShownMessage& plain = ui.messages.back();
    EXPECT_EQ(plain.title, "Обновление системы");
    EXPECT_TRUE(plain.IsReport());
    ASSERT_TRUE(Config().Server);
    EXPECT_NE(plain.text.find("обновлений " + Config().Server->text), std::string::npos)
        << plain.text;
    EXPECT_NE(plain.text.find(meaning), std::string::npos) << plain.text;
    EXPECT_TRUE(plain.text.ends_with(CR + std::string(kRemainingSkipped))) << plain.text;
    if (!Config().UpdatePassword.empty()) {
        EXPECT_EQ(plain.text.find(Config().UpdatePassword), std::string::npos)
            << "the password was shown";
    }
}

}  // namespace kv::test
