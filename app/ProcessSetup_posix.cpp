#include "app/ProcessSetup.h"

#include <csignal>

#include "platform/system/System.h"

namespace kv {

struct ProcessSetup::Saved {};

ProcessSetup::ProcessSetup() {
    // A reader of the terminal output that goes away (a pipe closed early)
    // must not kill the process in the middle of an installation: the run
    // goes on without its output.
    std::signal(SIGPIPE, SIG_IGN);
}

ProcessSetup::~ProcessSetup() = default;

// The standard streams are the process's own from its start.
void ProcessSetup::ConnectTerminal() {}

bool ProcessSetup::InputIsTerminal() const { return StandardInputIsTerminal(); }

bool ProcessSetup::ProgressLineShown() const { return StandardErrorIsTerminal(); }

std::vector<std::string> ProcessSetup::Arguments(int argc, char** argv) {
    // The locale of a Linux system is UTF-8.
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kv
