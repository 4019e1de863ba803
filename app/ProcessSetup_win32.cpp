#include "app/ProcessSetup.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/text/WideText.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004  // Windows 10's consoles
#endif

namespace kv {

namespace {

enum class StreamKind { Missing, Redirected, Console };

StreamKind KindOf(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return StreamKind::Missing;
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
        return StreamKind::Redirected;
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        // NUL is a character device too, but no console.
        return ::GetConsoleMode(handle, &mode) ? StreamKind::Console : StreamKind::Redirected;
    }
    default:
        return StreamKind::Missing;
    }
}

// A console of the user's code page would show UTF-8 as mojibake, and
// ReadFile on a UTF-8 console gives nothing for Cyrillic letters before
// Windows 10: the console is written and read in UTF-16, and the program's
// side stays UTF-8.
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {
        setp(out_, out_ + sizeof out_);
    }
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (WriteOut(false) != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return WriteOut(true); }

    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        wchar_t wide[1024];
        DWORD read = 0;
        if (!::ReadConsoleW(console_, wide, static_cast<DWORD>(std::size(wide)), &read, nullptr) ||
            read == 0)
            return traits_type::eof();
        // Ctrl+Z at a line's start is the console's end of input.
        if (wide[0] == 0x1A) return traits_type::eof();
        in_ = Narrow(std::wstring(wide, read));
        setg(in_.data(), in_.data(), in_.data() + in_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    // Writes what is buffered up to the last whole UTF-8 character; with
    // `all`, a cut character's bytes go too.
    int WriteOut(bool all) {
        const size_t size = static_cast<size_t>(pptr() - pbase());
        size_t whole = size;
        if (!all) {
            size_t start = size;
            while (start > 0 && (static_cast<unsigned char>(out_[start - 1]) & 0xC0) == 0x80)
                --start;
            if (start > 0) {
                const auto lead = static_cast<unsigned char>(out_[start - 1]);
                const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (size - (start - 1) < length) whole = start - 1;
            }
        }
        const std::wstring wide = Widen(std::string(out_, whole));
        DWORD written = 0;
        const bool ok = wide.empty() || ::WriteConsoleW(console_, wide.data(),
                                                        static_cast<DWORD>(wide.size()), &written,
                                                        nullptr);
        std::copy(out_ + whole, out_ + size, out_);
        setp(out_, out_ + sizeof out_);
        pbump(static_cast<int>(size - whole));
        return ok ? 0 : -1;
    }

    HANDLE console_;
    char out_[4096];
    std::string in_;
};

// Reopens a standard stream on the console the process is attached to.
bool ReopenOnConsole(DWORD which, const wchar_t* device, const char* deviceName, FILE* stream,
                     const char* mode) {
    HANDLE handle = ::CreateFileW(device, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A windowed program's C runtime leaves the process's handles alone.
    ::SetStdHandle(which, handle);
    return std::freopen(deviceName, mode, stream) != nullptr;
}

}  // namespace

struct ProcessSetup::Saved {
    std::unique_ptr<ConsoleBuffer> input, output, error;
    std::streambuf* cinBuffer = nullptr;
    std::streambuf* coutBuffer = nullptr;
    std::streambuf* cerrBuffer = nullptr;
    bool connected = false;
    bool errorDrawsLines = false;
};

ProcessSetup::ProcessSetup() : saved_(std::make_unique<Saved>()) {
    saved_->cinBuffer = std::cin.rdbuf();
    saved_->coutBuffer = std::cout.rdbuf();
    saved_->cerrBuffer = std::cerr.rdbuf();
}

ProcessSetup::~ProcessSetup() {
    std::cout.flush();
    std::cerr.flush();
    std::cin.rdbuf(saved_->cinBuffer);
    std::cout.rdbuf(saved_->coutBuffer);
    std::cerr.rdbuf(saved_->cerrBuffer);
}

void ProcessSetup::ConnectTerminal() {
    if (saved_->connected) return;
    saved_->connected = true;
    StreamKind in = KindOf(STD_INPUT_HANDLE);
    StreamKind out = KindOf(STD_OUTPUT_HANDLE);
    StreamKind err = KindOf(STD_ERROR_HANDLE);
    // A windowed program started from a command prompt has no standard
    // handles of its own: it writes into the prompt's console. Handles that a
    // harness or a script gave it (pipes, files) are used as they are.
    if ((in == StreamKind::Missing || out == StreamKind::Missing ||
         err == StreamKind::Missing) &&
        ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (in == StreamKind::Missing &&
            ReopenOnConsole(STD_INPUT_HANDLE, L"CONIN$", "CONIN$", stdin, "r"))
            in = StreamKind::Console;
        if (out == StreamKind::Missing &&
            ReopenOnConsole(STD_OUTPUT_HANDLE, L"CONOUT$", "CONOUT$", stdout, "w"))
            out = StreamKind::Console;
        if (err == StreamKind::Missing &&
            ReopenOnConsole(STD_ERROR_HANDLE, L"CONOUT$", "CONOUT$", stderr, "w"))
            err = StreamKind::Console;
    }
    // Pipes and files get the bytes as on Linux: UTF-8 with LF line ends,
    // which is what scripts (and the tests' harness) read.
    if (in == StreamKind::Redirected) _setmode(_fileno(stdin), _O_BINARY);
    if (out == StreamKind::Redirected) _setmode(_fileno(stdout), _O_BINARY);
    if (err == StreamKind::Redirected) _setmode(_fileno(stderr), _O_BINARY);
    if (in == StreamKind::Console) {
        saved_->input = std::make_unique<ConsoleBuffer>(::GetStdHandle(STD_INPUT_HANDLE));
        std::cin.rdbuf(saved_->input.get());
    }
    if (out == StreamKind::Console) {
        saved_->output = std::make_unique<ConsoleBuffer>(::GetStdHandle(STD_OUTPUT_HANDLE));
        std::cout.rdbuf(saved_->output.get());
    }
    if (err == StreamKind::Console) {
        HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
        saved_->error = std::make_unique<ConsoleBuffer>(handle);
        std::cerr.rdbuf(saved_->error.get());
        // The progress line is redrawn with an escape sequence, which only
        // a console that reads them shows right.
        DWORD mode = 0;
        saved_->errorDrawsLines =
            ::GetConsoleMode(handle, &mode) &&
            ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool ProcessSetup::InputIsTerminal() const {
    return saved_->input != nullptr;
}

bool ProcessSetup::ProgressLineShown() const { return saved_->errorDrawsLines; }

std::vector<std::string> ProcessSetup::Arguments(int argc, char** argv) {
    // argv is in the ANSI code page, which cannot hold every name: the wide
    // command line, split by the same rules, is.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

}  // namespace kv
