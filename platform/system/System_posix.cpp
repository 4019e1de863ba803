/*
 * Answers questions about the running process through the POSIX and Qt calls of this platform; the
 * program's folder and name both come from one look at its link under /proc.
 */
#include "platform/system/System.h"

#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kv {

namespace {

std::filesystem::path RunningExecutable() {
    // With the error code the call does not throw: an unreadable link gives an empty path, and
    // both callers then return an empty string.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

std::string SystemFolderPath() {
    // The check comes first because a std::string must not be built from the null that getenv
    // gives for an unset variable.
    if (SystemFolderFromEnvironment()) return std::getenv("KV_SYSTEM_FOLDER");
    return "/usr/local/lib";
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string ProgramFolderPath() {
    return RunningExecutable().parent_path().string();
}

std::string ProgramBaseName() {
    return RunningExecutable().stem().string();
}

bool StartDetached(const std::string& path) {
    return QProcess::startDetached(QString::fromStdString(path), QStringList());
}

}  // namespace kv
