// The lines of a run's log as the tests read them back.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace kv::test {

// The texts of the log's lines, each checked for its time stamp.
inline std::vector<std::string> LoggedTexts(const std::string& folder) {
    static const std::regex stamped("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)$");
    std::vector<std::string> texts;
    std::istringstream lines(test::ReadFile(folder + "/kvupdate.log"));
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
        texts.push_back(match[1]);
    }
    return texts;
}

}  // namespace kv::test
