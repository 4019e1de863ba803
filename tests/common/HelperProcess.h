// A second process for the Windows build's tests: kv_test_helper, beside the
// test program, doing one thing until it is killed (see TestHelper_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace kv::test {

class HelperProcess {
public:
    // Starts kv_test_helper with the arguments and waits until it has made
    // the file `ready` (at most 60 s). False when it could not start or did
    // not get there; the process is then ended. `program` is another
    // executable to start instead (a UTF-8 path, or a name beside the test
    // program).
    bool Start(const std::vector<std::string>& arguments, const std::string& ready,
               const std::string& program = {});
    // Ends the process at once, as a crash or the task manager would, and
    // waits until it is gone.
    void Kill();
    // Its exit code once it has ended by itself, waiting at most 60 s; -1
    // when it is still running.
    long WaitForExit();
    // Whether it was started and has not ended.
    bool Running() const;
    ~HelperProcess() { Kill(); }

private:
    void* process_ = nullptr;
};

// Removes the helper's `ready` file, so that it does not stand among the
// files a test counts.
void DiscardReady(const std::string& path);

}  // namespace kv::test
