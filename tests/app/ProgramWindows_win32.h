// The windows of another process, the built kvupdate.exe, as a user's tools
// see them: found by process and caption, read and pressed through messages.
// For the window tests and the screenshots' driver.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kv::test {

// A window's text; another process's controls give theirs only when asked.
std::string WindowText(HWND window);

// The process's visible top-level windows: its dialogs (#32770) or the others.
std::vector<HWND> WindowsOf(DWORD process, bool dialogs);

// Whether a message dialog has its text and buttons set, so that what it
// shows can be read.
bool MessageDialogReady(HWND dialog);

// kvupdate.exe started with its windows (KV_UI=window) and the system
// folder, ended (killed) with the object unless it has ended by itself.
class Program {
public:
    Program(const std::string& exe, const std::string& arguments, const std::string& systemFolder);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }
    bool Running() const;
    // The exit code, or -1 while it still runs after `milliseconds`.
    long WaitForExit(DWORD milliseconds);
    // The top-level window with this caption once it is shown (at most 60 s);
    // null when the program ended first or none came.
    HWND WaitForWindow(const std::string& caption);

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

}  // namespace kv::test
