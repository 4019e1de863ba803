/*
 * Carries the update run for the main form and keeps the values its window shows. Show loads the
 * form on its first call; a silent run then starts at once, otherwise cStart_Click starts it. The
 * run goes through DownloadPass, if allowed, then InstallPass, and finishes in Form_Unload, which
 * passes the exit status to End. Setters store a value first and then notify the view, which may
 * be absent. Window events handled between steps can end the program, so the run tests ended_
 * after such calls and starts nothing more once it is true.
 */
#include "app/fMain.h"

#include <algorithm>

#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/system/System.h"
#include "run/FrontEnd.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"

namespace kv {

namespace {

// The position in this table is the fMainControl number, so rows and enumerators must keep the
// same order.
constexpr std::array<fMainControlDesign, kfMainControlCount> kDesign = {{
    {"Label1", "Обновляемый компонент:", {120, 120, 2415, 255}},
    {"lUpd", "", {2640, 120, 5535, 255}},
    {"pbMain", "", {120, 720, 8055, 495}},
    {"cTemplates", "Обновить &шаблоны документов", {120, 1320, 8055, 255}},
    {"cDB", "Обновить &базы данных", {120, 1560, 8055, 255}},
    {"cSys", "Обновить &системные файлы", {120, 1800, 8055, 255}},
    {"cStart", "Начать", {6840, 2160, 1335, 375}},
}};

}  // namespace

const fMainControlDesign& fMainDesign(int control) {
    return kDesign.at(static_cast<size_t>(control));
}

// Raising Min above Max takes Max along, because std::clamp needs ordered bounds. On 0 to 100 with
// Value 50, Min(120) leaves all three at 120.
void ProgressBarValues::Min(float value) {
    min_ = value;
    if (max_ < min_) max_ = min_;
    value_ = std::clamp(value_, min_, max_);
}

void ProgressBarValues::Max(float value) {
    max_ = value;
    if (min_ > max_) min_ = max_;
    value_ = std::clamp(value_, min_, max_);
}

void ProgressBarValues::Value(float value) { value_ = std::clamp(value, min_, max_); }

fMain::fMain(fMainRunWork& work) : work_(work) {}
fMain::~fMain() = default;

void fMain::Show() {
    if (!loaded_) {
        Form_Load();
        return;
    }
    if (!ended_ && view_ != nullptr) view_->ShowForm();
}

void fMain::Refresh() {
    if (view_ != nullptr) view_->Repaint();
}

void fMain::Form_Load() {
    loaded_ = true;
    // InstallPass dereferences the extractor, so it has to exist before a silent run starts below.
    // It gets this form as its event receiver, which is how Progress is reached.
    zfile_ = std::make_unique<cUnzip>(this);
    const OptionFlags& options = Options();
    CheckValue(cTemplates, options.UpdTempl);
    CheckValue(cDB, options.UpdDB);
    CheckValue(cSys, options.UpdSys);
    if (view_ != nullptr) view_->ShowForm();
    if (options.Silent) cStart_Click();
}

void fMain::cStart_Click() {
    // Enter on "Начать" while the run lets window events through must not
    // start a second run inside the first.
    if (running_ || ended_) return;
    // Clears running_ on every way out, exceptions included; a flag left set would make later
    // clicks on "Начать" do nothing.
    struct RunningFlag {
        bool& flag;
        explicit RunningFlag(bool& f) : flag(f) { flag = true; }
        ~RunningFlag() { flag = false; }
    } running(running_);
    runStarted_ = true;

    Height(kfMainRunHeight);
    bool download = false;
    // A kvupdate.ini that cannot be followed is reported instead of the
    // question, and nothing is fetched.
    if (Options().No_Inet || !work_.DownloadUsable()) {
        // No_Inet is tested first, so with it DownloadUsable is not called and reports nothing.
        download = false;
    } else if (Options().Silent) {
        download = true;
    } else {
        download = AskYesNo("Подключиться к Интернет и списать доступные обновления?",
                            "Обновления программы") == kResultYes;
    }
    if (ended_) return;
    if (download) {
        DownloadPass();
        if (ended_) return;
    }
    InstallPass();
    if (ended_) return;
    // Set before unloading, as running_ is still true inside Form_Unload and a finished run would
    // otherwise be marked incomplete.
    passesDone_ = true;
    Form_Unload();
}

namespace {

constexpr int kNoBox = -1;

struct RunStage {
    const char* text;
    int box;  // the check box the stage depends on, or kNoBox
};

// The position here is the number given to work_.Download, so the order must match its switch. A
// new row also needs the 7 in DownloadPass changed.
constexpr RunStage kDownloadStages[] = {
    {"Поиск обновлений для 'Квелты'...", kNoBox},
    {"Поиск обновлений для 'Мирва'...", kNoBox},
    {"Поиск обновлений для 'Толка'...", kNoBox},
    {"Поиск обновлений для 'Зарнис'...", kNoBox},
    {"Поиск обновлений для 'Шаблоны документов'...", cTemplates},
    {"Поиск обновлений для 'Базы данных'...", cDB},
    {"Поиск обновлений для 'Системные файлы'...", cSys},
};

// Positions are the numbers given to work_.Install. No check box is consulted for these stages.
constexpr const char* kInstallStages[] = {
    "Исполняющий модуль 'Квелты...'...", "Мирва...", "Толка...", "Шаблоны...",
    "Базы данных...", "Системные библиотеки...",
};

}  // namespace

void fMain::DownloadPass() {
    // Makes room for one unit per download stage: a Max of 100 becomes 107. A stage whose box is
    // not ticked still adds its unit through StepDone.
    pbMainMax(pbMain_.Max() + 7);
    work_.DownloadPass([&] {
        int index = 0;
        for (const RunStage& stage : kDownloadStages) {
            const int number = index++;
            // A box is read when its stage is reached: one ticked meanwhile counts.
            if (stage.box == kNoBox || CheckValue(stage.box)) {
                lUpdCaption(stage.text);
                if (view_ != nullptr) view_->DoEvents();
                // Leaves only the lambda; cStart_Click tests ended_ again before the install pass.
                if (ended_) return;
                work_.Download(number);
                if (ended_) return;
            }
            if (!StepDone()) return;
        }
    });
}

void fMain::InstallPass() {
    int index = 0;
    for (const char* text : kInstallStages) {
        const int number = index++;
        lUpdCaption(text);
        Refresh();
        if (view_ != nullptr) view_->DoEvents();
        if (ended_) return;
        work_.Install(number, *zfile_);
        if (ended_) return;
        if (!StepDone()) return;
    }
}

bool fMain::StepDone() {
    // The share is dropped before Value grows. At Value 3 with a share of 0.8 the bar shows 3.8
    // and then 4; in the other order it would briefly show 4.8.
    withinStep_ = 0;
    pbMainValue(pbMain_.Value() + 1);
    return !ended_;
}

void fMain::Progress(int32_t lCount, const std::string& sMsg) {
    (void)sMsg;
    // A count above Max is ignored, not clamped: with Max 107, a report of 108 leaves the bar
    // where it was.
    if (static_cast<float>(lCount) <= pbMain_.Max()) pbMainValue(static_cast<float>(lCount));
    RepaintDuringLongWork();
}

void fMain::RepaintDuringLongWork() {
    // The library may report many times a second; ten repaints are plenty.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRepaint_ < std::chrono::milliseconds(100)) return;
    lastRepaint_ = now;
    RepaintWithoutInput();
}

void fMain::Form_Unload() {
    // A close of the window while the end's message is shown changes nothing.
    if (ended_ || unloading_) return;
    unloading_ = true;
    // Marked before the status is taken, so that NormalEndStatus can count it.
    if (running_ && !passesDone_) MarkRunIncomplete("окно закрыто до окончания обновления");
    const int status = NormalEndStatus();
    if (view_ != nullptr) view_->RunEnding(status);
    if (view_ != nullptr) view_->HideForm();
    if (Options().LoadKV) {
        const std::string folder = WithSeparator(Folders().ProgramFolder);
        std::string program;
        // kv.exe is preferred. If neither file exists, nothing is started or reported; a failed
        // start is reported but leaves the status already taken as it is.
        if (FileExists(folder + "kv.exe")) {
            program = folder + "kv.exe";
        } else if (FileExists(folder + "Квелта.exe")) {
            program = folder + "Квелта.exe";
        }
        if (!program.empty() && !StartDetached(program)) {
            ShowReport("Не удалось запустить программу - " + program, kfMainCaption);
        }
    }
    End(status);
}

void fMain::EndAfterFatalStop() { End(FatalStopStatus()); }

// The first status wins: later calls return before changing it or telling the view again.
void fMain::End(int status) {
    if (ended_) return;
    ended_ = true;
    exitStatus_ = status;
    if (view_ != nullptr) view_->EndRequested(status);
}

void fMain::lUpdCaption(const std::string& text) {
    // An unchanged text is neither logged nor redrawn; an empty one clears the label without a log
    // line.
    if (text == lUpd_) return;
    lUpd_ = text;
    if (!text.empty()) LogLine("Этап: " + text);
    if (view_ != nullptr) view_->lUpdChanged();
}

void fMain::CheckValue(int box, bool ticked) {
    // Maps cTemplates, cDB and cSys to 0, 1 and 2; at() throws for other controls.
    bool& value = checks_.at(static_cast<size_t>(box - cTemplates));
    if (value == ticked) return;
    value = ticked;
    if (view_ != nullptr) view_->ChecksChanged();
}

void fMain::pbMainMin(float value) {
    pbMain_.Min(value);
    if (view_ != nullptr) view_->pbMainChanged();
}

void fMain::pbMainMax(float value) {
    pbMain_.Max(value);
    if (view_ != nullptr) view_->pbMainChanged();
}

void fMain::pbMainValue(float value) {
    pbMain_.Value(value);
    if (view_ != nullptr) view_->pbMainChanged();
}

void fMain::pbMainWithinStep(float share) {
    withinStep_ = std::clamp(share, 0.0f, 1.0f);
    if (view_ != nullptr) view_->pbMainChanged();
}

float fMain::pbMainShown() const {
    // The cap matters at the end of the bar: Value 107 with a share of 0.5 still shows 107 when
    // Max is 107.
    return std::min(pbMain_.Value() + withinStep_, pbMain_.Max());
}

void fMain::Height(int32_t twips) {
    height_ = twips;
    if (view_ != nullptr) view_->HeightChanged();
}

}  // namespace kv
