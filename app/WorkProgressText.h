// The line that shows long work (a file being fetched, an archive being
// extracted): its name, the bytes done of the total and the speed. The
// terminal and the main window show the same line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kv {

// "812 Б", "3,4 КБ", "20,0 МБ", "1,2 ГБ".
std::string ByteCountText(int64_t bytes);

// Keeps when the work of the current name began, for its speed.
class WorkProgressText {
public:
    using Clock = std::chrono::steady_clock;

    // "kv513.zip: 8,7 МБ из 24,0 МБ, 2,9 МБ/с": without "из" when the total
    // is not known, without the speed during the first tenth of a second. A
    // name other than the last one's starts the clock again. Long names are
    // cut at the front to 40 characters.
    std::string Line(const std::string& name, int64_t done, int64_t total,
                     Clock::time_point now = Clock::now());
    // The next report starts the clock again, whatever its name.
    void Reset() { started_ = false; }

private:
    std::string name_;
    Clock::time_point start_{};
    bool started_ = false;
};

}  // namespace kv
