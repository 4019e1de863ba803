// The ground of a download test: a program folder and a data folder with its
// download folder in a temporary folder, the update password, the messages the
// front end was given (printed when the test failed), and the check that no
// session was left open.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "internet/Internet.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"
#include "tests/download/FtpTestServer.h"

namespace kv::test {

// Shorter platform time limits for one test, put back however the test ends.
class ShortTimeLimits {
public:
    explicit ShortTimeLimits(const net::TimeLimits& limits) : saved_(net::CurrentTimeLimits()) {
        net::SetTimeLimits(limits);
    }
    ~ShortTimeLimits() { net::SetTimeLimits(saved_); }
    ShortTimeLimits(const ShortTimeLimits&) = delete;
    ShortTimeLimits& operator=(const ShortTimeLimits&) = delete;

private:
    net::TimeLimits saved_;
};

class DownloadTest : public ::testing::Test {
protected:
    explicit DownloadTest(std::string password) : password(std::move(password)) {}

    void SetUp() override {
        IgnoreProxySettings();
        ResetSharedValues();
        Folders().ProgramFolder = temp / "prog";
        Folders().DataFolder = temp / "data";
        Folders().DownloadFolderName = "updates";
        std::filesystem::create_directories(Folders().ProgramFolder);
        std::filesystem::create_directories(Folders().DataFolder);
        Config().UpdatePassword = password;
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const ShownMessage& shown : ui.messages)
                std::printf("shown: [%s] %s\n", shown.title.c_str(), shown.text.c_str());
            for (const ShownErrorBox& box : ui.errorBoxes)
                std::printf("error box: %s %d\n", box.line1.c_str(), box.code);
        }
        EXPECT_EQ(net::OpenHandleCount(), 0u) << "a session was left open";
        ResetSharedValues();
    }

    std::string Downloaded(const std::string& name) const { return JoinPath(DownloadFolder(), name); }

    TempFolder temp;
    const std::string password;
    ScriptedFrontEnd ui;
};

}  // namespace kv::test
