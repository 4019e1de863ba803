// What the process needs of its platform before start-up, apart from the
// windows: its arguments as UTF-8 texts, and standard streams that the
// terminal front end and --help can use.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kv {

class ProcessSetup {
public:
    // Sets the process up; undone when the object goes.
    ProcessSetup();
    ~ProcessSetup();
    ProcessSetup(const ProcessSetup&) = delete;
    ProcessSetup& operator=(const ProcessSetup&) = delete;

    // Gives --help, --version and the terminal front end their standard
    // streams; the windows need none.
    void ConnectTerminal();
    // After ConnectTerminal: whether a person types the input (a terminal
    // rather than a script), and whether standard error is a terminal that
    // shows a line redrawn in place.
    bool InputIsTerminal() const;
    bool ProgressLineShown() const;

    // The program's name and arguments, UTF-8.
    static std::vector<std::string> Arguments(int argc, char** argv);

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace kv
