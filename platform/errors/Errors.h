// Error values shared by every layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kv {

// "End the program at once": thrown after the fatal message was shown. Only the
// entry point and the window event handlers catch it; they end the process with
// exit status 1 and without unload handling.
class FatalStop : public std::exception {
public:
    const char* what() const noexcept override { return "fatal stop"; }
};

// A numbered run-time error (9 index out of range, 6 overflow, the platform's
// own errors): number, description and source travel together.
class RuntimeError : public std::runtime_error {
public:
    RuntimeError(int32_t number, std::string description, std::string source = {})
        : std::runtime_error(description), Number(number), Description(std::move(description)),
          Source(std::move(source)) {}

    int32_t Number;
    std::string Description;
    std::string Source;
};

constexpr int32_t kErrIndexOutOfRange = 9;
constexpr int32_t kErrOverflow = 6;

// Builds the run-time error of the index-out-of-range kind, as the language's.
RuntimeError IndexOutOfRange(const std::string& source = {});
RuntimeError Overflow(const std::string& source = {});

// Whether an errno value means that the disk (or the user's quota on it) is full.
bool MeansDiskFull(int errnoValue);

}  // namespace kv
