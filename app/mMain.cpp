#include "app/mMain.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Base_Func.h"
#include "app/DataFolderLock.h"
#include "app/ProcessSetup.h"
#include "app/ProgramInfo.h"
#include "app/RunBackupFolder.h"
#include "app/RunRecord.h"
#include "app/RunSummary.h"
#include "app/TerminalFrontEnd.h"
#include "app/WindowSystem.h"
#include "app/WindowedFrontEnd.h"
#include "app/fMain.h"
#include "install/RunRestore.h"
#include "install/RunRetention.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/system/Display.h"
#include "platform/system/System.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"

namespace kv::mMain {

namespace {

void SetStartValues(fMain& form) {
    form.pbMainMin(1);
    form.pbMainMax(7);
    form.pbMainValue(1);
}

}  // namespace

int ShowMainWindow(fMain& form, fMainView& view) {
    // A silent run happens inside the window's load: its bar gets the start
    // values before, not after the run.
    if (Options().Silent) SetStartValues(form);
    form.Show();
    if (form.Ended()) return form.ExitStatus();
    form.Refresh();
    SetStartValues(form);
    return view.RunUntilEnd();
}

namespace {

// Start-up and the main window; the exit status. The locks are given to the
// caller, which holds them until the run's record is closed.
int StartAndShowMainWindow(const std::string& argumentText, bool windowed,
                           TerminalConsole& console, mUpd::RunLocks& locks, fMain& form) {
    try {
        locks = StartUp(argumentText);
        if (Options().Restore) {
            // A start that puts a run back does nothing else.
            mUpd::RestoreRun(Options().RestoreRun, Options().RestoreOption);
            return NormalEndStatus();
        }
        if (windowed) return WindowSystem::ShowMainWindow(form);
        fMainTerminal terminal(form, console);
        return ShowMainWindow(form, terminal);
    } catch (const FatalStop&) {
        return FatalStopStatus();
    } catch (const std::exception& error) {
        // A run-time error that nothing handled ends the program, as it would
        // on the platform, but with its message rather than a crash.
        Base_Func::ReportUnhandledError(error);
        return kExitStopped;
    }
}

int RunProgram(const std::string& argumentText, bool windowed, TerminalConsole& console) {
    // Held until the process ends, fatal stops included.
    mUpd::RunLocks locks;
    fMain form;
    const int status = StartAndShowMainWindow(argumentText, windowed, console, locks, form);
    const bool runDone = form.RunStarted() || (Options().Restore && locks.dataFolder.Held());
    if (runDone && status != 1) mUpd::RemoveRunFoldersBeyondKeep();
    const std::string logPath = RunRecord::End(status, runDone);
    // A script or an administrator reading the terminal learns what the run
    // came to without opening the record.
    if (!windowed) {
        for (const std::string& line : RunSummary::TerminalLines(status, runDone, logPath))
            console.PrintLine(line);
    }
    return status;
}

// --help and --version are answered before anything else happens: no
// library copy, no run folder, no window, no lock.
bool AnsweredProgramInfo(int argc, const char* const* argv, ProcessSetup& process) {
    const ProgramInfo::Request request = ProgramInfo::RequestIn(argc, argv);
    if (request != ProgramInfo::Request::None) process.ConnectTerminal();
    switch (request) {
    case ProgramInfo::Request::Help:
        std::cout << ProgramInfo::UsageText() << std::flush;
        return true;
    case ProgramInfo::Request::Version:
        std::cout << ProgramInfo::VersionReport(ProgramFolderPath()) << std::flush;
        return true;
    case ProgramInfo::Request::None:
        break;
    }
    return false;
}

}  // namespace

bool UseWindows() {
    const char* ui = std::getenv("KV_UI");
    if (ui != nullptr && std::string(ui) == "terminal") return false;
    if (ui != nullptr && std::string(ui) == "window") return true;
    return WindowsCanBeSeen();
}

mUpd::RunLocks StartUp(const std::string& argumentText) {
    Folders().ProgramFolder = ProgramFolderPath();
    LoadUpdateConfig(Folders().ProgramFolder);
    Base_Func::ParseCommandLine(argumentText);
    Base_Func::GetSystemFolder();
    Base_Func::CheckUnzipLibrary();
    Base_Func::ResolveDataFolder();
    mUpd::StopUnlessDataFolderExists();
    mUpd::RunLocks locks = mUpd::LockRunFolders();
    mUpd::PrepareBackupRoot();
    mUpd::CreateRunBackupFolder();
    Folders().DownloadFolderName = "updates";
    RunRecord::Start(argumentText);
    return locks;
}

int Main(int argc, char** argv) {
    ProcessSetup process;
    const std::vector<std::string> arguments = ProcessSetup::Arguments(argc, argv);
    std::vector<const char*> argumentPointers;
    for (const std::string& argument : arguments) argumentPointers.push_back(argument.c_str());
    const int argumentCount = static_cast<int>(argumentPointers.size());
    if (AnsweredProgramInfo(argumentCount, argumentPointers.data(), process)) return 0;
    // Taken before Qt removes the options it knows from argv.
    const std::string argumentText = ArgumentText(argumentCount, argumentPointers.data());
    const bool windowed = UseWindows();
    if (!windowed) process.ConnectTerminal();
    const WindowSystem windowSystem(argc, argv, windowed);

    TerminalConsole console(std::cin, std::cout);
    console.InputIsTerminal(process.InputIsTerminal());
    // Only a person watching a terminal sees the line redrawn; a script
    // reading standard error sees nothing of it.
    TerminalProgressLine progressLine(std::cerr);
    std::unique_ptr<FrontEnd> frontEnd;
    if (windowed) {
        frontEnd = std::make_unique<WindowedFrontEnd>();
    } else {
        frontEnd = std::make_unique<TerminalFrontEnd>(
            console, process.ProgressLineShown() ? &progressLine : nullptr);
    }
    InstallFrontEnd(frontEnd.get());
    const int status = RunProgram(argumentText, windowed, console);
    std::cout.flush();
    InstallFrontEnd(nullptr);
    return status;
}

}  // namespace kv::mMain
