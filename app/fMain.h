// The main window: which component is being worked on, the progress bar, the
// three package check boxes and "Начать". It holds the update run.
//
// fMain keeps the controls' values and handles the window's events; a view
// shows them, as a Qt window (fMainWindow) or in the terminal.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <memory>

#include "app/Twips.h"
#include "archive/cUnzip.h"

namespace kv {

class fMain;

// The controls of the window in the order of the design table.
enum fMainControl : int { Label1, lUpd, pbMain, cTemplates, cDB, cSys, cStart, kfMainControlCount };

struct fMainControlDesign {
    const char* Name;
    const char* Caption;  // "&" marks the access key of the next letter
    TwipsRect Place;
};

const fMainControlDesign& fMainDesign(int control);

inline constexpr const char* kfMainCaption = "Обновление системы";
inline constexpr int kfMainInnerWidth = 8235;
inline constexpr int kfMainInnerHeight = 2565;
// The line of long work under way (a file being fetched, an archive being
// extracted), shown by the windows in the free band between lUpd and pbMain,
// at lUpd's left.
inline constexpr TwipsRect kfMainWorkLabelPlace = {2640, 405, 5535, 255};
// The outer height the run gives the window: the row of "Начать" goes out of view.
inline constexpr int kfMainRunHeight = 2490;

// The progress bar's Min, Max and Value, kept as single-precision numbers as
// the control keeps them. Value stays within Min and Max.
class ProgressBarValues {
public:
    float Min() const { return min_; }
    float Max() const { return max_; }
    float Value() const { return value_; }
    void Min(float value);
    void Max(float value);
    void Value(float value);

private:
    float min_ = 0;
    float max_ = 100;
    float value_ = 0;
};

// How the window is shown. The view tells the form about the user's input by
// calling its event handlers and setters.
class fMainView {
public:
    virtual ~fMainView() = default;
    virtual void ShowForm() = 0;
    virtual void HideForm() = 0;
    virtual void Repaint() = 0;
    // Lets pending window events be handled (clicks, ticks, a close).
    virtual void DoEvents() = 0;
    virtual void lUpdChanged() = 0;
    virtual void ChecksChanged() = 0;
    virtual void pbMainChanged() = 0;
    virtual void HeightChanged() = 0;
    // The run is about to end with this exit status, before the window is
    // hidden: a view may say what the run came to.
    virtual void RunEnding(int status) { (void)status; }
    // The form has ended the program with this exit status.
    virtual void EndRequested(int status) = 0;
    // Waits for the user (the form is shown) until the program ends; gives
    // the exit status.
    virtual int RunUntilEnd() = 0;
};

// The work of the run's stages: the downloads and the installers. The form
// orders the stages and shows them; the program's work (fMainStages.cpp) calls
// the subsystems, so that the windows build and are tested without them.
class fMainRunWork {
public:
    virtual ~fMainRunWork() = default;
    // Whether the download settings can be followed; reported when not.
    virtual bool DownloadUsable() = 0;
    // Runs the download pass, which may share one login among its stages.
    virtual void DownloadPass(const std::function<void()>& stages) { stages(); }
    // Stage 0 to 6 of the download pass, 0 to 5 of the install pass.
    virtual void Download(int stage) = 0;
    virtual void Install(int stage, cUnzip& zfile) = 0;
};

// The program's work: the subsystems.
fMainRunWork& UpdateRunWork();

class fMain : public cUnzipEvents {
public:
    // With the program's work.
    fMain();
    // The work must outlive the form.
    explicit fMain(fMainRunWork& work);
    ~fMain() override;
    fMain(const fMain&) = delete;
    fMain& operator=(const fMain&) = delete;

    // The view must outlive the form's use.
    void SetView(fMainView* view) { view_ = view; }

    // Loads the form (Form_Load) unless it is loaded, then shows it.
    void Show();
    // Repaints the window at once.
    void Refresh();

    // Events.
    void Form_Load();
    // The update run. Ignored while a run is going on or after the end.
    void cStart_Click();
    // Hides the window, starts the main program with LoadKV, ends the program
    // with NormalEndStatus(): a window closed in the middle of the run counts
    // as something not done.
    void Form_Unload();
    // zfile's report: the bar goes to lCount unless that is above Max.
    void Progress(int32_t lCount, const std::string& sMsg) override;

    // A window event handler caught a fatal stop: the program ends with
    // FatalStopStatus(), without unload handling.
    void EndAfterFatalStop();

    // The controls' values.
    const std::string& lUpdCaption() const { return lUpd_; }
    void lUpdCaption(const std::string& text);
    bool CheckValue(int box) const { return checks_.at(static_cast<size_t>(box - cTemplates)); }
    void CheckValue(int box, bool ticked);
    const ProgressBarValues& pbMainValues() const { return pbMain_; }
    void pbMainMin(float value);
    void pbMainMax(float value);
    void pbMainValue(float value);
    // Long work inside the current step has done this share (0 to 1) of
    // itself; the bar shows it on top of Value until the step adds its 1.
    void pbMainWithinStep(float share);
    // What the bar shows: Value and the share of the step done, within Max.
    float pbMainShown() const;
    // Outer height in twips; 0 while the window keeps its design size.
    int32_t Height() const { return height_; }
    void Height(int32_t twips);

    // The window's own extractor, made when the form loads.
    cUnzip* zfile() const { return zfile_.get(); }

    bool Loaded() const { return loaded_; }
    bool Running() const { return running_; }
    // Whether the update run began ("Начать", or Silent).
    bool RunStarted() const { return runStarted_; }
    bool Ended() const { return ended_; }
    int ExitStatus() const { return exitStatus_; }

private:
    void End(int status);
    // The two passes of the run; each stops as soon as the program has ended.
    void DownloadPass();
    void InstallPass();
    // Adds the stage's 1 to the bar; false once the program has ended.
    bool StepDone();
    void RepaintDuringLongWork();

    fMainView* view_ = nullptr;
    fMainRunWork& work_;
    std::unique_ptr<cUnzip> zfile_;
    std::chrono::steady_clock::time_point lastRepaint_{};
    std::string lUpd_;
    std::array<bool, 3> checks_{};
    ProgressBarValues pbMain_;
    float withinStep_ = 0;
    int32_t height_ = 0;
    bool loaded_ = false;
    bool running_ = false;
    bool runStarted_ = false;
    bool passesDone_ = false;  // the run went through both passes
    bool unloading_ = false;  // the end's message is being shown
    bool ended_ = false;
    int exitStatus_ = 0;
};

}  // namespace kv
