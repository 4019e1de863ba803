// The main window on Qt's offscreen platform: its controls, the update run's
// stages and progress, and how the window ends the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Twips_qt.h"
#include "app/WindowedFrontEnd.h"
#include "app/WorkProgressText.h"
#include "app/fMain.h"
#include "app/fMainWindow_qt.h"
#include "app/mMain.h"
#include "run/RunLog.h"
#include "run/ServerAddress.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"
#include "tests/download/FtpTestServer.h"

namespace kv {
namespace {

using test::ScriptedFrontEnd;
using test::TempFolder;
using test::UseSandboxFolders;
using test::WriteFile;

// The real window, recording every text its stage line gets.
class RecordingWindow : public fMainWindow {
public:
    explicit RecordingWindow(fMain& form) : fMainWindow(form), form_(form) {}
    void lUpdChanged() override {
        stages.push_back(form_.lUpdCaption());
        fMainWindow::lUpdChanged();
    }
    std::vector<std::string> stages;

private:
    fMain& form_;
};

const std::vector<std::string> kDownloadTexts = {
    "Поиск обновлений для 'Квелты'...",
    "Поиск обновлений для 'Мирва'...",
    "Поиск обновлений для 'Толка'...",
    "Поиск обновлений для 'Зарнис'...",
    "Поиск обновлений для 'Шаблоны документов'...",
    "Поиск обновлений для 'Базы данных'...",
    "Поиск обновлений для 'Системные файлы'...",
};
const std::vector<std::string> kInstallTexts = {
    "Исполняющий модуль 'Квелты...'...", "Мирва...", "Толка...", "Шаблоны...", "Базы данных...",
    "Системные библиотеки...",
};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An installation without module executables or archives, whose update server
// refuses connections: every stage runs, reports, and changes nothing.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandboxFolders(root, "2024_01_01_1");
        Config().Server = test::LoopbackServer(test::UnusedPort());
        answers.SetDefaultAnswer(kResultNo);
    }
    void TearDown() override { ResetSharedValues(); }

    // As start-up shows the window: load, repaint, then the range 1 to 7.
    void ShowAsStartUpDoes() {
        form.Show();
        if (form.Ended()) return;
        form.Refresh();
        form.pbMainMin(1);
        form.pbMainMax(7);
        form.pbMainValue(1);
    }

    float Max() const { return form.pbMainValues().Max(); }
    float Value() const { return form.pbMainValues().Value(); }
    int QuestionsAsked() const {
        int count = 0;
        for (const auto& shown : answers.messages) {
            if (shown.text == "Подключиться к Интернет и списать доступные обновления?") {
                EXPECT_EQ(shown.title, "Обновления программы");
                EXPECT_TRUE(shown.IsQuestion());
                ++count;
            }
        }
        return count;
    }

    TempFolder root;
    ScriptedFrontEnd answers;
    fMain form;
    RecordingWindow window{form};
};

TEST_F(MainWindow, ControlsAtTheirDesignPlaces) {
    ShowAsStartUpDoes();
    EXPECT_EQ(window.windowTitle(), QString("Обновление системы"));
    EXPECT_EQ(window.size(), QSize(TwipsToPixels(8235), TwipsToPixels(2565)));
    const TwipsRect places[] = {
        {120, 120, 2415, 255},   {2640, 120, 5535, 255}, {120, 720, 8055, 495},
        {120, 1320, 8055, 255},  {120, 1560, 8055, 255}, {120, 1800, 8055, 255},
        {6840, 2160, 1335, 375},
    };
    for (int control = 0; control < kfMainControlCount; ++control) {
        SCOPED_TRACE(fMainDesign(control).Name);
        EXPECT_EQ(fMainDesign(control).Place, places[control]);
        EXPECT_EQ(window.Control(control)->geometry(), PixelRect(places[control]));
        EXPECT_TRUE(window.Control(control)->isVisible());
    }
    auto* label1 = static_cast<QLabel*>(window.Control(Label1));
    EXPECT_EQ(label1->text(), QString("Обновляемый компонент:"));
    EXPECT_TRUE(label1->font().bold());
    EXPECT_DOUBLE_EQ(label1->font().pointSizeF(), 8.25);
    EXPECT_EQ(static_cast<QLabel*>(window.Control(lUpd))->text(), QString());
    EXPECT_EQ(window.CheckBox(cTemplates)->text(), QString("Обновить &шаблоны документов"));
    EXPECT_EQ(window.CheckBox(cDB)->text(), QString("Обновить &базы данных"));
    EXPECT_EQ(window.CheckBox(cSys)->text(), QString("Обновить &системные файлы"));
    EXPECT_EQ(window.StartButton()->text(), QString("Начать"));
    EXPECT_TRUE(window.StartButton()->isDefault());
    // Centred on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(window.frameGeometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(window.frameGeometry().center().y() - screen.center().y()), 2);
    // Start-up's range, shown by the bar.
    EXPECT_EQ(Max(), 7.0f);
    EXPECT_EQ(Value(), 1.0f);
    EXPECT_EQ(window.ProgressBar()->value(), 0);
    form.pbMainValue(4);
    EXPECT_EQ(window.ProgressBar()->value(), fMainWindow::kProgressSteps / 2);
}

TEST_F(MainWindow, BoxesTickedFromTheFlags) {
    Options().UpdTempl = true;
    Options().UpdSys = true;
    ShowAsStartUpDoes();
    EXPECT_TRUE(window.CheckBox(cTemplates)->isChecked());
    EXPECT_FALSE(window.CheckBox(cDB)->isChecked());
    EXPECT_TRUE(window.CheckBox(cSys)->isChecked());
    ASSERT_NE(form.zfile(), nullptr);
    window.CheckBox(cDB)->click();
    EXPECT_TRUE(form.CheckValue(cDB));
}

TEST_F(MainWindow, RunWithDownloadsGoesTo14Of14) {
    ShowAsStartUpDoes();
    answers.QueueAnswer(kResultYes);
    window.CheckBox(cTemplates)->click();
    window.CheckBox(cDB)->click();
    window.CheckBox(cSys)->click();
    window.StartButton()->click();

    EXPECT_EQ(QuestionsAsked(), 1);
    EXPECT_EQ(Max(), 14.0f);
    EXPECT_EQ(Value(), 14.0f);
    EXPECT_EQ(window.stages, Joined(kDownloadTexts, kInstallTexts));
    // The outer height cut off the row of "Начать".
    EXPECT_EQ(form.Height(), 2490);
    EXPECT_EQ(window.frameGeometry().height(), TwipsToPixels(2490));
    EXPECT_TRUE(form.Ended());
    // Nothing could be fetched from the refusing server.
    EXPECT_EQ(form.ExitStatus(), kExitServerUnavailable);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindow, QuestionAnsweredNoSkipsTheDownloads) {
    ShowAsStartUpDoes();
    answers.QueueAnswer(kResultNo);
    window.StartButton()->click();
    EXPECT_EQ(QuestionsAsked(), 1);
    EXPECT_EQ(Max(), 7.0f);
    EXPECT_EQ(Value(), 7.0f);
    EXPECT_EQ(window.stages, kInstallTexts);
    EXPECT_TRUE(form.Ended());
}

// A kvupdate.ini that cannot be followed is reported in place of the
// question, and the run is incomplete; the install pass runs.
TEST_F(MainWindow, ConfigurationProblemsTakeThePlaceOfTheQuestion) {
    Config().Problems = {"В файле /opt/kv/kvupdate.ini нет ключа UpdateServer в разделе [Update].",
                         "В файле /opt/kv/kvupdate.ini нет ключа UpdatePassword в разделе [Update]."};
    ShowAsStartUpDoes();
    window.StartButton()->click();
    EXPECT_EQ(QuestionsAsked(), 0);
    ASSERT_FALSE(answers.messages.empty());
    EXPECT_EQ(answers.messages[0].text, Config().Problems[0] + CR + Config().Problems[1] + CR +
                                            "Обновления с сервера не загружаются.");
    EXPECT_TRUE(answers.messages[0].IsReport());
    EXPECT_EQ(Max(), 7.0f);
    EXPECT_EQ(window.stages, kInstallTexts);
    EXPECT_TRUE(RunIncomplete());
}

TEST_F(MainWindow, SilentRunsOnTheStartRange) {
    Options().Silent = true;
    Options().UpdDB = true;
    // Nothing can be fetched from the unused port.
    EXPECT_EQ(mMain::ShowMainWindow(form, window), kExitServerUnavailable);
    EXPECT_EQ(QuestionsAsked(), 0);
    EXPECT_EQ(Max(), 14.0f);
    EXPECT_EQ(Value(), 14.0f);
    // Unticked boxes show no text but still count.
    EXPECT_EQ(window.stages, Joined({kDownloadTexts[0], kDownloadTexts[1], kDownloadTexts[2],
                                     kDownloadTexts[3], kDownloadTexts[5]},
                                    kInstallTexts));
    EXPECT_TRUE(form.Ended());
    EXPECT_EQ(form.ExitStatus(), kExitServerUnavailable);
}

// A run that leaves something not done says what, in one message before the
// window closes, and where the record is; a silent run, a run with nothing
// left undone and a fatal stop do not.
TEST_F(MainWindow, EndsWithOneSummaryOfWhatWasNotDone) {
    const std::string unreachable =
        "Сервер обновлений недоступен или отказал во входе, обновления не загружены:";
    struct Case {
        const char* name;
        bool silent;
        bool executables;  // the three module executables in place
        bool noInet;
        int status;
        const char* headline;  // nullptr: no summary
    };
    const Case cases[] = {
        {"server unreachable", false, true, false, kExitServerUnavailable, unreachable.c_str()},
        {"server unreachable, silent", true, true, false, kExitServerUnavailable, nullptr},
        // No connection is tried without the executables.
        {"executables missing", false, false, false, kExitIncomplete,
         "Обновление закончено, но не всё выполнено:"},
        {"nothing left undone", false, true, true, kExitDone, nullptr},
    };
    int number = 10;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        UseSandboxFolders(root, "2024_01_01_" + std::to_string(++number));
        Config().Server = ParseServerAddress("127.0.0.1:" + std::to_string(test::UnusedPort())).address;
        Options().Silent = row.silent;
        Options().No_Inet = row.noInet;
        for (const char* exe : {"kv.exe", "mirv.exe", "tolk.exe"}) {
            const std::string path = Folders().ProgramFolder + "/" + exe;
            if (row.executables) WriteFile(path, "#!/bin/sh\n");
            else std::filesystem::remove(path);
        }
        ASSERT_TRUE(OpenRunLog(Folders().RunBackupFolder));
        answers.messages.clear();
        answers.QueueAnswer(kResultYes);  // the question, when it is asked
        fMain run;
        fMainWindow view(run);
        run.Show();  // a silent run goes through here
        if (!run.Ended()) view.StartButton()->click();
        EXPECT_EQ(run.ExitStatus(), row.status);
        int summaries = 0;
        for (const auto& shown : answers.messages)
            summaries += shown.text.rfind("Обновление закончено", 0) == 0 ||
                         shown.text.rfind(unreachable, 0) == 0;
        if (row.headline == nullptr) {
            EXPECT_EQ(summaries, 0);
        } else {
            ASSERT_EQ(summaries, 1);
            const test::ShownMessage& last = answers.messages.back();
            EXPECT_TRUE(last.IsReport());
            EXPECT_EQ(last.title, "Обновление системы");
            // At most five reasons, then how many more the record holds.
            const std::vector<std::string>& reasons = RunIncompleteReasons();
            std::string expected = row.headline;
            for (size_t i = 0; i < reasons.size() && i < 5; ++i)
                expected += std::string(CR) + "— " + reasons[i];
            if (reasons.size() > 5)
                expected += std::string(CR) + "— и ещё " + std::to_string(reasons.size() - 5);
            expected += std::string(CR) + CR + "Подробности в журнале " + RunLogPath();
            EXPECT_EQ(last.text, expected);
        }
        CloseRunLog();
        ResetRunLog();
    }
}

// Records the bar's values at the first stage of the run.
class FirstStageView : public RecordingWindow {
public:
    explicit FirstStageView(fMain& form) : RecordingWindow(form), form_(form) {}
    void lUpdChanged() override {
        if (stages.empty()) atFirstStage = form_.pbMainValues();
        RecordingWindow::lUpdChanged();
    }
    ProgressBarValues atFirstStage;

private:
    fMain& form_;
};

TEST(MainWindowStartUp, SilentRunStartsFromTheStartValues) {
    TempFolder root;
    UseSandboxFolders(root, "2024_01_01_1");
    Options().Silent = true;
    Options().No_Inet = true;
    ScriptedFrontEnd answers;
    fMain form;
    FirstStageView view(form);
    // The sandbox has no module executables: the run ends incomplete.
    EXPECT_EQ(mMain::ShowMainWindow(form, view), 2);
    EXPECT_EQ(view.atFirstStage.Min(), 1.0f);
    EXPECT_EQ(view.atFirstStage.Max(), 7.0f);
    EXPECT_EQ(view.atFirstStage.Value(), 1.0f);
    // The six steps of the install pass: the bar's start value 1 plus one for each.
    EXPECT_EQ(form.pbMainValues().Value(), 7.0f);
    ResetSharedValues();
}

// The scripted answers, and the windowed front end's progress within the
// step; every report is sampled as the window then shows it.
class SamplingFrontEnd : public ScriptedFrontEnd {
public:
    SamplingFrontEnd(fMain& form, fMainWindow& window) : form_(form), window_(window) {}
    struct Sample {
        std::string stage, name;
        int64_t done = 0, total = 0;
        float value = 0, shown = 0;
        int drawn = 0;
        std::string line;  // the work's label under the stage text
        std::chrono::steady_clock::time_point at;
    };
    void WorkProgress(const std::string& name, int64_t done, int64_t total) override {
        windowed_.WorkProgress(name, done, total);
        samples.push_back({form_.lUpdCaption(), name, done, total, form_.pbMainValues().Value(),
                           form_.pbMainShown(), window_.ProgressBar()->value(),
                           window_.WorkLabel()->text().toStdString(),
                           std::chrono::steady_clock::now()});
    }
    void WorkEnded() override {
        windowed_.WorkEnded();
        labelAfterEnd.push_back(window_.WorkLabel()->text().toStdString());
        ++ends;
    }
    std::vector<std::string> labelAfterEnd;
    std::vector<Sample> samples;
    int ends = 0;

private:
    fMain& form_;
    fMainWindow& window_;
    WindowedFrontEnd windowed_;
};

TEST_F(MainWindow, LongTransferAndExtractionMoveTheBarWithinTheirStep) {
    // A package of three stored entries of random bytes, sent slowly.
    TempFolder server;
    const std::string package = server / "main/templates.zip";
    std::filesystem::create_directories(server / "main");
    ASSERT_EQ(test::RunCommand(test::SystemPython() +
                               " -c \"import zipfile,os,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                               "[z.writestr('t%d.dot' % i, os.urandom(250000)) for i in range(3)];"
                               "z.close()\" '" + package + "'"),
              0);
    const auto packageBytes = static_cast<int64_t>(std::filesystem::file_size(package));
    test::PyftpdlibOptions serverOptions;
    // The server sends a second's worth at once, then waits: the transfer
    // takes about two seconds, with a pause half-way.
    serverOptions.bytesPerSecond = 300000;
    auto ftp = test::StartPyftpdlib(server.Path(), "secret", serverOptions);
    Config().Server = ftp->Server();
    Config().UpdatePassword = "secret";
    std::filesystem::create_directories(root / "data/Шаблоны");
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/vbuzip10.dll",
                               Folders().SystemFolder + "/vbuzip10.dll");

    SamplingFrontEnd sampling(form, window);
    sampling.SetDefaultAnswer(kResultYes);
    ShowAsStartUpDoes();
    window.CheckBox(cTemplates)->click();
    window.StartButton()->click();
    ASSERT_TRUE(form.Ended());
    EXPECT_EQ(Value(), 14.0f);
    EXPECT_EQ(window.ProgressBar()->value(), fMainWindow::kProgressSteps);
    EXPECT_TRUE(std::filesystem::exists(root / "data/Шаблоны/t2.dot"));

    // Bars as drawn: 1 to 14 over the whole width.
    auto drawn = [](float shown) {
        return static_cast<int>(std::lround((shown - 1) / 13 * fMainWindow::kProgressSteps));
    };
    struct Step {
        const char* stage;
        float before;  // the bar's value when the step began
        int64_t total;
    };
    const Step steps[] = {
        {"Поиск обновлений для 'Шаблоны документов'...", 5, packageBytes},
        {"Шаблоны...", 11, 750000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.stage);
        std::vector<SamplingFrontEnd::Sample> within;
        for (const auto& sample : sampling.samples) {
            if (sample.stage == step.stage) within.push_back(sample);
        }
        ASSERT_FALSE(within.empty());
        int between = 0;
        for (const auto& sample : within) {
            SCOPED_TRACE(std::to_string(sample.done) + " of " + std::to_string(sample.total));
            EXPECT_EQ(sample.name, "templates.zip");
            EXPECT_EQ(sample.total, step.total);
            EXPECT_EQ(sample.value, step.before);  // the step's own value does not move
            EXPECT_FLOAT_EQ(sample.shown, step.before + static_cast<float>(sample.done) /
                                                            static_cast<float>(sample.total));
            EXPECT_EQ(sample.drawn, drawn(sample.shown));
            if (sample.done > 0 && sample.done < sample.total) {
                EXPECT_GT(sample.shown, step.before);
                EXPECT_LT(sample.shown, step.before + 1);
                ++between;
            }
        }
        // The label under the stage text says what the terminal line says:
        // the name, the amount done of the total and, once under way, the
        // speed; no more than ten times a second before the end.
        const std::string ofTotal = " из " + ByteCountText(step.total);
        bool speedShown = false;
        for (size_t i = 0; i < within.size(); ++i) {
            const auto& sample = within[i];
            SCOPED_TRACE(sample.line);
            EXPECT_EQ(sample.line.rfind("templates.zip: " + ByteCountText(sample.done) + ofTotal, 0),
                      0u);
            if (sample.line.size() > 2 && sample.line.substr(sample.line.size() - 3) == "/с")
                speedShown = true;
            if (i > 0 && sample.done != sample.total) {
                EXPECT_GE(sample.at - within[i - 1].at, std::chrono::milliseconds(95));
            }
        }
        if (step.before == 5) {
            EXPECT_TRUE(speedShown);
        }
        EXPECT_EQ(window.WorkLabel()->geometry(), PixelRect(fMainWindow::kWorkLabelPlace));
        // It lands on the step's whole value at its end.
        EXPECT_EQ(within.back().done, step.total);
        EXPECT_EQ(within.back().shown, step.before + 1);
        if (step.before == 5) {
            EXPECT_GE(between, 1) << "a slow transfer shows its way";
        }
    }
    EXPECT_GE(sampling.ends, 2);
    for (const std::string& label : sampling.labelAfterEnd) EXPECT_EQ(label, "");
}

TEST_F(MainWindow, NoInetWithSilentAsksNothingAndConnectsNowhere) {
    Options().Silent = true;
    Options().No_Inet = true;
    EXPECT_EQ(mMain::ShowMainWindow(form, window), 2);  // the executables are missing
    EXPECT_EQ(Max(), 7.0f);
    EXPECT_EQ(Value(), 7.0f);
    EXPECT_EQ(window.stages, kInstallTexts);
    EXPECT_TRUE(answers.messages.size() == 3u);  // the three missing executables
    for (const auto& shown : answers.messages) EXPECT_EQ(shown.procedure, "Update");
}

TEST_F(MainWindow, ProgressReportsAboveMaxAreIgnored) {
    ShowAsStartUpDoes();
    form.pbMainValue(5);
    form.Progress(8, "ignored");
    EXPECT_EQ(Value(), 5.0f);
    form.Progress(7, "");
    EXPECT_EQ(Value(), 7.0f);
    form.Progress(1, "inflating: kv.exe");
    EXPECT_EQ(Value(), 1.0f);
    form.Progress(-3, "");  // below Min: the bar stays within its range
    EXPECT_EQ(Value(), 1.0f);
    // Reports come through zfile's events.
    form.zfile()->RaiseProgress(3, "x");
    EXPECT_EQ(Value(), 3.0f);
}

TEST_F(MainWindow, BoxTickedDuringTheRunCounts) {
    ShowAsStartUpDoes();
    answers.QueueAnswer(kResultYes);
    // Handled while the first stage lets window events through.
    QTimer::singleShot(0, [this] { window.CheckBox(cSys)->click(); });
    window.StartButton()->click();
    EXPECT_EQ(window.stages, Joined({kDownloadTexts[0], kDownloadTexts[1], kDownloadTexts[2],
                                     kDownloadTexts[3], kDownloadTexts[6]},
                                    kInstallTexts));
    EXPECT_EQ(Value(), 14.0f);
}

TEST_F(MainWindow, StartIgnoredWhileTheRunGoesOn) {
    ShowAsStartUpDoes();
    answers.QueueAnswer(kResultNo);
    QTimer::singleShot(0, [this] {
        EXPECT_TRUE(form.Running());
        window.StartButton()->click();
    });
    window.StartButton()->click();
    EXPECT_EQ(QuestionsAsked(), 1);
    EXPECT_EQ(window.stages, kInstallTexts);
    EXPECT_EQ(Value(), 7.0f);
}

TEST_F(MainWindow, ClosedDuringTheRunEndsAtOnce) {
    ShowAsStartUpDoes();
    answers.QueueAnswer(kResultNo);
    QTimer::singleShot(0, [this] { window.close(); });
    window.StartButton()->click();
    EXPECT_EQ(window.stages, std::vector<std::string>{kInstallTexts[0]});
    EXPECT_EQ(Value(), 1.0f);
    EXPECT_TRUE(form.Ended());
    EXPECT_EQ(form.ExitStatus(), 2);
}

// With the three executables in place and nothing to install, only the way
// the run ends decides its status: through both passes 0, closed halfway 2.
TEST_F(MainWindow, ExitStatusSaysWhetherTheRunWasDone) {
    for (const bool closeHalfway : {false, true}) {
        SCOPED_TRACE(closeHalfway ? "closed halfway" : "run to its end");
        ResetSharedValues();
        UseSandboxFolders(root, closeHalfway ? "2024_01_01_3" : "2024_01_01_2");
        for (const char* exe : {"kv.exe", "mirv.exe", "tolk.exe"})
            WriteFile(Folders().ProgramFolder + "/" + exe, "#!/bin/sh\n");
        fMain run;
        fMainWindow view(run);
        run.Show();
        answers.QueueAnswer(kResultNo);
        if (closeHalfway) QTimer::singleShot(0, [&view] { view.close(); });
        view.StartButton()->click();
        EXPECT_TRUE(run.Ended());
        EXPECT_TRUE(run.RunStarted());
        EXPECT_EQ(run.ExitStatus(), closeHalfway ? 2 : 0);
        EXPECT_EQ(RunIncompleteReason(),
                  closeHalfway ? "окно закрыто до окончания обновления" : "");
    }
}

TEST_F(MainWindow, CloseDuringLongWorkWaitsForTheStageToEnd) {
    ShowAsStartUpDoes();
    QTimer::singleShot(0, [this] { window.close(); });
    fMainWindow::RepaintWithoutInput();  // as a transfer calls it
    EXPECT_FALSE(form.Ended());
    EXPECT_TRUE(window.isVisible());
    window.DoEvents();  // between two stages
    EXPECT_TRUE(form.Ended());
    EXPECT_EQ(form.ExitStatus(), 0);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindow, ClosedBeforeTheRunUpdatesNothing) {
    ShowAsStartUpDoes();
    window.close();
    EXPECT_TRUE(form.Ended());
    EXPECT_EQ(form.ExitStatus(), 0);
    EXPECT_TRUE(window.stages.empty());
    EXPECT_TRUE(answers.messages.empty());
    window.StartButton()->click();  // nothing runs after the end
    EXPECT_TRUE(answers.messages.empty());
}

bool AppearsWithin(const std::string& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void WriteProgram(const std::string& path, const std::string& marker) {
    WriteFile(path, "#!/bin/sh\necho \"$#\" > '" + marker + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST_F(MainWindow, UnloadStartsTheMainProgram) {
    Options().LoadKV = true;
    WriteProgram(Folders().ProgramFolder + "/kv.exe", root / "kv started");
    WriteProgram(Folders().ProgramFolder + "/Квелта.exe", root / "Квелта started");
    ShowAsStartUpDoes();
    window.close();
    EXPECT_TRUE(form.Ended());
    ASSERT_TRUE(AppearsWithin(root / "kv started", std::chrono::seconds(10)));
    EXPECT_EQ(test::ReadFile(root / "kv started"), "0\n");  // no arguments
    EXPECT_FALSE(std::filesystem::exists(root / "Квелта started"));
}

TEST_F(MainWindow, FatalStopInTheRunEndsWithStatus1) {
    Options().LoadKV = true;
    WriteProgram(Folders().ProgramFolder + "/kv.exe", root / "kv started");
    std::filesystem::create_directories(root / "data/updates");
    ASSERT_EQ(test::RunCommand(test::SystemPython() +
                               " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                               "z.writestr('kv.exe','#!/bin/sh\\n'); z.close()\" '" +
                               (root / "data/updates/kv7.zip") + "'"),
              0);
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/vbuzip10.dll",
                               Folders().SystemFolder + "/vbuzip10.dll");
    // Without its run folder the backup of kv.exe stops the program.
    std::filesystem::remove(Folders().RunBackupFolder);
    ShowAsStartUpDoes();
    answers.QueueAnswer(kResultNo);
    window.StartButton()->click();
    EXPECT_TRUE(form.Ended());
    EXPECT_EQ(form.ExitStatus(), 1);
    EXPECT_EQ(window.stages, std::vector<std::string>{kInstallTexts[0]});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(root / "kv started"));
}

}  // namespace
}  // namespace kv
