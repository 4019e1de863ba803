/*
 * Puts an installation through an update run and then a restore run, and compares the files'
 * bytes, permission bits and times before and after. The fixture lays down old files, RunUpdate
 * installs four archives while the run log records them, and NextStart resets the shared log and
 * state and moves to a new run folder. RestoreRun then works from the record and the old copies
 * the earlier run left, so a finished run must come first. Other tests plant records and run
 * folders by hand, or check held archives, identical libraries and the clearing of old run
 * folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "archive/cUnzip.h"
#include "install/ModuleInstaller.h"
#include "install/PackageInstaller.h"
#include "install/RunRestore.h"
#include "install/RunRetention.h"
#include "install/SystemLibraryInstaller.h"
#include "platform/files/Files.h"
#include "run/InstallState.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

// Bytes, permission bits and modification time of every file an update touches.
using Snapshot = std::map<std::string, std::tuple<std::string, unsigned, int64_t>>;

// RunUpdate writes to whatever Folders().RunBackupFolder the base fixture has set, without naming
// it. That folder has to carry this name, because the question text and the held run folders are
// checked against it.
constexpr const char* kUpdateRun = "2026_12_22_1";
constexpr const char* kRestoreRun = "2026_12_22_2";

class Restore : public InstallTest {
protected:
    // The mode 0755 and the dates in past years are set so that a restore which brought back the
    // bytes alone would still fail the Snapshot comparison. Счёт.dot and kvprint.dll are left out
    // on purpose: the update adds them, and undoing that means removing them.
    Restore() {
        ResetRunLog();
        ResetInstallStateReports();
        WriteFile(Program("kv.exe"), "kv 1.0");
        std::filesystem::permissions(Program("kv.exe"), std::filesystem::perms(0755));
        SetModified(Program("kv.exe"), 2024, 1, 10, 9, 30);
        WriteFile(Data("Шаблоны/Договор.dot"), "договор 2023");
        SetModified(Data("Шаблоны/Договор.dot"), 2023, 11, 1);
        WriteFile(Data("DB/prod.db"), "продукты 2023");
        WriteFile(System("kvgrid.ocx"), "таблица 1");
    }
    // The run log is shared by the whole process and several tests end without CloseRunLog, so it
    // is reset here before the next test starts.
    ~Restore() override { ResetRunLog(); }

    // Looks at the top level of each folder and does not descend. That is enough because packages
    // are unpacked flat: "счета/Счёт.dot" arrives as Счёт.dot directly in Шаблоны.
    Snapshot Files() const {
        Snapshot files;
        for (const std::string& folder : {Folders().ProgramFolder, Data("Шаблоны"), Data("DB"),
                                          Folders().SystemFolder}) {
            if (!FolderExists(folder)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder))) {
                // The library the tests load, and the system folder's lock file where
                // the folder itself cannot be locked.
                if (!entry.is_regular_file() || entry.path().filename() == "vbuzip10.dll" ||
                    entry.path().filename() == ".kvupdate.lock")
                    continue;
                const std::string path = Utf8(entry.path());
                // The mask 07777 keeps the permission bits together with the set-id and sticky
                // bits. The time is kept as the raw tick count, so two snapshots are equal only
                // when the times match exactly, not just to the second.
                files[path] = {ReadFile(path),
                               static_cast<unsigned>(entry.status().permissions()) & 07777,
                               int64_t(entry.last_write_time().time_since_epoch().count())};
            }
        }
        return files;
    }

    // The update run: every kind of file replaced, and one of each added.
    void RunUpdate() {
        MakeZip(Download("kv512.zip"), {{"kv.exe", "kv 5.12"}});
        MakeZip(Download("templates.zip"),
                {{"Договор.dot", "договор 2024"}, {"счета/Счёт.dot", "счёт 2024"}});
        MakeZip(Download("base_db.zip"), {{"prod.db", "продукты 2024"}});
        MakeZip(Download("system.zip"), {{"kvgrid.ocx", "таблица 2"}, {"kvprint.dll", "печать"}});
        // The log has to be open before the first install, since the restore later learns from
        // this record what was replaced. A failed ASSERT leaves just this helper; the calling test
        // carries on.
        ASSERT_TRUE(OpenRunLog(Folders().RunBackupFolder));
        cUnzip zfile;
        InstallModule("kv", zfile);
        InstallPackage("templates.zip", "Шаблоны");
        InstallPackage("base_db.zip", "DB");
        frontEnd.QueueAnswer(kResultYes);  // replace kvgrid.ocx
        InstallSystemLibraries();
        CloseRunLog();
        // The single message is the question about kvgrid.ocx. kvprint.dll is new to the system
        // folder and brings no question, and the module and the packages install without one. The
        // list is then emptied so that tests count the restore's messages from zero.
        ASSERT_EQ(frontEnd.messages.size(), 1u);
        frontEnd.messages.clear();
    }

    // The next start, in a run folder of its own.
    void NextStart(const std::string& runName) {
        // Stands in for a new process: the log and the state reports are reset first, then the run
        // folder changes, and the log is opened last so that it lands in the new folder. Calling
        // it again with the same name works, because create_directories accepts a folder that
        // exists.
        ResetRunLog();
        ResetInstallStateReports();
        Folders().RunBackupFolder = Data("backup/" + runName);
        std::filesystem::create_directories(Folders().RunBackupFolder);
        ASSERT_TRUE(OpenRunLog(Folders().RunBackupFolder));
    }

    std::string RecordOf(const std::string& runName) const {
        return ReadFile(Data("backup/" + runName + "/kvupdate.log"));
    }
};

// Goes there and back twice: update, restore, then a restore of the restore. The check that the
// update changed something keeps the later comparison with the first snapshot from passing for
// nothing.
TEST_F(Restore, EveryKindOfFileComesBackByteForByteAndTheRestoreIsUndoneTheSameWay) {
    const Snapshot before = Files();
    RunUpdate();
    const Snapshot afterUpdate = Files();
    ASSERT_NE(afterUpdate, before);

    NextStart(kRestoreRun);
    // With an empty name the restore picks the run itself and finds kUpdateRun, although the
    // folder of the current run is newer. The second argument is the option as it was typed, used
    // when an option is not recognised.
    RestoreRun("", "Restore");
    CloseRunLog();

    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_TRUE(frontEnd.messages[0].IsQuestion());
    // Six files are counted: kv.exe, Договор.dot, prod.db and kvgrid.ocx were replaced, Счёт.dot
    // and kvprint.dll were added. An added file counts too, since restoring it means taking it
    // away.
    EXPECT_EQ(frontEnd.messages[0].text,
              "Восстановить файлы, заменённые обновлением 2026_12_22_1 от 22.12.2026?\r"
              "Файлов к восстановлению: 6");
    EXPECT_FALSE(RunIncomplete()) << RunIncompleteReason();
    EXPECT_EQ(Files(), before);
    // What the restore replaced lies in its own folder, as an installer keeps it.
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "kv 5.12");
    // Счёт.dot had no older version, so the restore removes it from the templates; its 2024 copy
    // is kept here, which lets the next run bring it back.
    EXPECT_EQ(FolderContents(RunFolder("Шаблоны")), (Names{"Договор.dot", "Счёт.dot"}));
    EXPECT_EQ(FolderContents(RunFolder("DB")), (Names{"prod.db"}));
    EXPECT_EQ(FolderContents(RunFolder("WinSys")), (Names{"kvgrid.ocx", "kvprint.dll"}));

    // Each archive the update installed is held, keeping both run folders.
    const InstallState state = ReadInstallState(Folders().DataFolder).state;
    // The four holds are kv, templates, base_db and system, one for each archive of RunUpdate,
    // keyed by item and not by file name.
    ASSERT_EQ(state.holds.size(), 4u);
    EXPECT_EQ(state.holds.at("kv").archiveName, "kv512.zip");
    EXPECT_EQ(state.holds.at("templates").archiveName, "templates.zip");
    // The run folders are joined by a comma with the restore's own first. Retention reads the same
    // list, so both folders outlive the cleaning while the hold lasts.
    EXPECT_EQ(state.holdRunFolders.at("system"), std::string(kRestoreRun) + "," + kUpdateRun);

    NextStart("2026_12_22_3");
    // Undoing the restore has to name it explicitly. The files return to the state after the
    // update, times included, and the holds go, since the archives are in effect installed again.
    RestoreRun(kRestoreRun, "Restore:" + std::string(kRestoreRun));
    CloseRunLog();
    EXPECT_EQ(Files(), afterUpdate);
    EXPECT_TRUE(ReadInstallState(Folders().DataFolder).state.holds.empty());
}

// A file changed since the update is named in the question: "Да" puts it
// back too, "Нет" leaves it and puts back the rest, "Отмена" changes nothing.
struct ChangedCase {
    const char* name;
    int32_t answer;
    // Tells the fate of the template edited after the update, apart from the files nobody touched:
    // "Нет" is the answer for which the two differ.
    bool templateRestored;
    bool othersRestored;
};

// Restore already is a gtest fixture, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class RestoreChangedSince : public Restore, public ::testing::WithParamInterface<ChangedCase> {};

TEST_P(RestoreChangedSince, TheAnswerDecides) {
    RunUpdate();
    // The edit comes after the update's log is closed, so the record no longer matches what lies
    // on disk.
    WriteFile(Data("Шаблоны/Договор.dot"), "договор, исправленный пользователем");
    NextStart(kRestoreRun);
    frontEnd.QueueAnswer(GetParam().answer);
    RestoreRun("", "Restore");

    ASSERT_EQ(frontEnd.messages.size(), 1u);
    const ShownMessage& question = frontEnd.messages[0];
    // The indexes follow the order of ShowMessage's flags, which starts with yes 0, retry 1, ok 2,
    // no 3, ignore 4, cancel 5.
    EXPECT_TRUE(question.buttons[0] && question.buttons[3] && question.buttons[5]);
    EXPECT_NE(question.text.find("Изменены после этого обновления:\r" + Data("Шаблоны/Договор.dot")),
              std::string::npos)
        << question.text;
    EXPECT_EQ(ReadFile(Data("Шаблоны/Договор.dot")),
              GetParam().templateRestored ? "договор 2023" : "договор, исправленный пользователем");
    EXPECT_EQ(ReadFile(Program("kv.exe")), GetParam().othersRestored ? "kv 1.0" : "kv 5.12");
    // The update added Счёт.dot, so it exists exactly when the other files were not restored: gone
    // after "Да" and "Нет", still there after "Отмена".
    EXPECT_EQ(FileExists(Data("Шаблоны/Счёт.dot")), !GetParam().othersRestored);
    // Holds for all three answers: leaving files alone because the user said so does not make the
    // run incomplete.
    EXPECT_FALSE(RunIncomplete());
}

INSTANTIATE_TEST_SUITE_P(Answers, RestoreChangedSince,
                         ::testing::Values(ChangedCase{"Yes", kResultYes, true, true},
                                           ChangedCase{"No", kResultNo, false, true},
                                           ChangedCase{"Cancel", kResultCancel, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With nobody to ask, the restore acts as if told "Нет": the edited database stays and the rest
// comes back. Unlike that answer, it leaves the run marked incomplete, as no one agreed to skip
// the file.
TEST_F(Restore, SilentNeverOverwritesWhatWasChangedSince) {
    RunUpdate();
    WriteFile(Data("DB/prod.db"), "продукты, внесённые после обновления");
    NextStart(kRestoreRun);
    Options().Silent = true;
    RestoreRun("", "Restore");
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(ReadFile(Data("DB/prod.db")), "продукты, внесённые после обновления");
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 1.0");
    EXPECT_TRUE(RunIncomplete());
}

TEST_F(Restore, ARunFolderThatIsNotThereIsAnUnknownOption) {
    RunUpdate();
    const Snapshot afterUpdate = Files();
    // In turn: a well-formed name without a folder, a path that climbs out and back to a run, a
    // real run's number with a leading zero, the current run itself, whose folder does exist, and
    // a word that is no run name.
    const char* names[] = {"2026_12_22_9", "../2026_12_22_1", "2026_12_22_01", kRestoreRun, "x"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        NextStart(kRestoreRun);
        frontEnd.messages.clear();
        RestoreRun(name, std::string("restore:") + name);
        ASSERT_EQ(frontEnd.messages.size(), 1u);
        EXPECT_TRUE(frontEnd.messages[0].IsReport());
        EXPECT_EQ(frontEnd.messages[0].title, "");
        // The option is echoed as it was passed in, with a slash in front: the name x gives
        // '/restore:x'.
        EXPECT_EQ(frontEnd.messages[0].text, std::string("Заданныый параметр командной строки - "
                                                         "'/restore:") + name + " не опознан!");
        EXPECT_EQ(Files(), afterUpdate);
        EXPECT_TRUE(RunIncomplete());
    }
}

TEST_F(Restore, AMissingBackupCopyIsNamedAndTheRestComesBack) {
    RunUpdate();
    std::filesystem::remove(RunFolder("DB/prod.db"));
    NextStart(kRestoreRun);
    // No answer is queued, so the front end's default applies and the restore goes ahead. prod.db
    // has no old copy to return and must stay at the 2024 version instead of being removed like an
    // added file.
    RestoreRun(kUpdateRun, "Restore:2026_12_22_1");
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_NE(frontEnd.messages[0].text.find("Нет резервной копии, не восстанавливаются:\r" +
                                             Data("DB/prod.db")),
              std::string::npos);
    EXPECT_EQ(ReadFile(Data("DB/prod.db")), "продукты 2024");
    EXPECT_EQ(ReadFile(Data("Шаблоны/Договор.dot")), "договор 2023");
    EXPECT_TRUE(RunIncomplete());
}

TEST_F(Restore, NoRunThatReplacedFilesIsReported) {
    NextStart(kRestoreRun);
    RestoreRun("", "Restore");
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_NE(frontEnd.messages[0].text.find("нет обновления, которое можно отменить"),
              std::string::npos);
    EXPECT_TRUE(RunIncomplete());
}

// The record lies in the data folder, which others may write: a forged one
// that names files outside the installation's folders, or an old copy from
// elsewhere, puts back and removes nothing.
TEST_F(Restore, AForgedRecordTouchesNothingOutsideTheInstallationsFolders) {
    const std::string outside = Data("../elsewhere/.profile");
    WriteFile(outside, "the user's own");
    WriteFile(Data("../elsewhere/evil"), "forged bytes");
    WriteFile(Data("Шаблоны/Договор.dot"), "договор 2024");
    const auto fileLine = [](const std::string& item, const std::string& target,
                             const std::string& oldCopy) {
        // Tab-separated fields: the stamped "Запись файла" mark, the item, the target and the old
        // copy. A "-" in place of the old copy marks a file the run added, which a restore would
        // remove.
        return "2026-12-22 10:00:00 Запись файла\t" + item + "\t" + target + "\t" + oldCopy +
               "\t?\n";
    };
    // The third target starts with the DB folder, but DB/../../elsewhere climbs to the very file
    // named outside, so comparing path beginnings is not enough. The fourth has a proper target
    // and a foreign old copy, and the fifth a real program file under an unknown item.
    WriteFile(RunFolder("kvupdate.log"),
              fileLine("templates", outside, "-") +                               // added: removed?
              fileLine("kv", outside, RunFolder(".profile")) +                    // put back?
              fileLine("base_db", Data("DB/../../elsewhere/.profile"), "-") +      // climbs out
              fileLine("templates", Data("Шаблоны/Договор.dot"), Data("../elsewhere/evil")) +
              fileLine("other", Program("kv.exe"), "-"));                          // no such item
    // The copy named by the second line really exists in the run folder, so that line cannot be
    // skipped merely for want of a backup.
    WriteFile(RunFolder(".profile"), "forged bytes");
    NextStart(kRestoreRun);
    // The user, told of files changed since, says to put them back too.
    frontEnd.QueueAnswer(kResultYes);
    RestoreRun("", "Restore");
    EXPECT_EQ(ReadFile(outside), "the user's own");
    EXPECT_EQ(ReadFile(Data("Шаблоны/Договор.dot")), "договор 2024");
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 1.0");
}

// A run recorded before the record lines existed is put back from its
// readable lines; what it left cannot be checked, so the question names it.
TEST_F(Restore, ARecordOfTheOlderFormIsReadToo) {
    WriteFile(RunFolder("Шаблоны/Договор.dot"), "договор 2023");
    WriteFile(Data("Шаблоны/Договор.dot"), "договор 2024");
    WriteFile(Data("Шаблоны/Счёт.dot"), "счёт 2024");
    const std::string zip = Download("templates.zip");
    // Two readable lines: the first names the old file after "прежний файл:", the second says "не
    // было", which marks an added file. Hence Договор.dot goes back to 2023 and Счёт.dot is
    // removed.
    WriteFile(RunFolder("kvupdate.log"),
              "2026-12-22 10:00:00 Установлен " + Data("Шаблоны/Договор.dot") + " из архива " +
                  zip + "; прежний файл: " + RunFolder("Шаблоны/Договор.dot") + "\n" +
                  "2026-12-22 10:00:00 Установлен " + Data("Шаблоны/Счёт.dot") + " из архива " +
                  zip + "; прежний файл: не было\n");
    NextStart(kRestoreRun);
    RestoreRun("", "Restore");
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_NE(frontEnd.messages[0].text.find("Изменены после этого обновления:"), std::string::npos);
    EXPECT_EQ(ReadFile(Data("Шаблоны/Договор.dot")), "договор 2023");
    EXPECT_FALSE(FileExists(Data("Шаблоны/Счёт.dot")));
}

// After a restore the same archive is left in the download folder; another
// one is installed and lifts the hold. UpdateHold leaves any archive alone.
TEST_F(Restore, HeldArchivesAreNotInstalledAgainButNewerOnesAre) {
    RunUpdate();
    NextStart(kRestoreRun);
    RestoreRun("", "Restore");
    frontEnd.messages.clear();

    // Built again from the same entries as in RunUpdate, so the hold has to recognise the archives
    // as the ones just undone.
    MakeZip(Download("templates.zip"),
            {{"Договор.dot", "договор 2024"}, {"счета/Счёт.dot", "счёт 2024"}});
    cUnzip zfile;
    MakeZip(Download("kv512.zip"), {{"kv.exe", "kv 5.12"}});
    InstallModule("kv", zfile);
    InstallPackage("templates.zip", "Шаблоны");
    EXPECT_EQ(ReadFile(Data("Шаблоны/Договор.dot")), "договор 2023");
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 1.0");
    EXPECT_TRUE(FileExists(Download("templates.zip")));
    // A held archive is passed over without a message and stays in the download folder; the reason
    // goes to the run's record, which is checked at the end.
    EXPECT_TRUE(frontEnd.messages.empty());

    // This archive has new contents and would lift base_db's hold in the way the 2025 templates do
    // below. The database staying at 2023 is therefore due to the key alone.
    Config().UpdateHold = {"base_db"};
    MakeZip(Download("base_db.zip"), {{"prod.db", "продукты 2025"}});
    InstallPackage("base_db.zip", "DB");
    EXPECT_EQ(ReadFile(Data("DB/prod.db")), "продукты 2023");

    MakeZip(Download("templates.zip"), {{"Договор.dot", "договор 2025"}});
    InstallPackage("templates.zip", "Шаблоны");
    EXPECT_EQ(ReadFile(Data("Шаблоны/Договор.dot")), "договор 2025");
    const InstallState state = ReadInstallState(Folders().DataFolder).state;
    // A different archive lifts the hold of its own item; kv, for which nothing new came, stays
    // held.
    EXPECT_EQ(state.holds.count("templates"), 0u);
    EXPECT_EQ(state.holds.count("kv"), 1u);
    CloseRunLog();
    const std::string record = RecordOf(kRestoreRun);
    EXPECT_NE(record.find("kv: архив " + Download("kv512.zip") +
                          " не устанавливается: задержан после восстановления"),
              std::string::npos);
    EXPECT_NE(record.find("base_db: архив " + Download("base_db.zip") +
                          " не устанавливается: задержан ключом UpdateHold"),
              std::string::npos);
}

// kvprint.dll has the package's bytes but an older date. One answer is queued and one question
// allowed, both for kvgrid.ocx; the unchanged time shows that the equal library was not rewritten
// either.
TEST_F(Restore, AnIdenticalSystemLibraryIsNeitherAskedAboutNorCopied) {
    WriteFile(System("kvprint.dll"), "печать 1");
    SetModified(System("kvprint.dll"), 2024, 2, 1);
    const auto before = std::filesystem::last_write_time(System("kvprint.dll"));
    MakeZip(Download("system.zip"), {{"kvprint.dll", "печать 1"}, {"kvgrid.ocx", "таблица 2"}});
    frontEnd.QueueAnswer(kResultYes);
    InstallSystemLibraries();
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_NE(frontEnd.messages[0].text.find("kvgrid.ocx"), std::string::npos);
    EXPECT_EQ(std::filesystem::last_write_time(System("kvprint.dll")), before);
    EXPECT_EQ(FolderContents(RunFolder("WinSys")), (Names{"kvgrid.ocx"}));
    EXPECT_EQ(ReadFile(System("kvgrid.ocx")), "таблица 2");
}

// The same size but other bytes is no copy of the package's.
TEST_F(Restore, ALibraryOfTheSameSizeButOtherBytesIsAskedAbout) {
    // "печать 2" and "печать 1" are equally long, so the sizes cannot tell them apart and the
    // bytes have to be compared.
    WriteFile(System("kvprint.dll"), "печать 2");
    MakeZip(Download("system.zip"), {{"kvprint.dll", "печать 1"}});
    frontEnd.QueueAnswer(kResultNo);
    InstallSystemLibraries();
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_EQ(ReadFile(System("kvprint.dll")), "печать 2");
}

// UpdateKeepRuns: the oldest folders beyond the number go, a folder with
// only its record counts, the current one and those a hold names stay.
TEST_F(Restore, RetentionKeepsTheNewestTheCurrentAndTheHeld) {
    const Names older = {"2026_11_30_1", "2026_12_01_1", "2026_12_01_2", "2026_12_01_10"};
    for (const std::string& name : older)
        WriteFile(Data("backup/" + name + "/kvupdate.log"), "2026-12-01 10:00:00 Запуск\n");
    WriteFile(Data("backup/keep-me/note.txt"), "не папка запуска");
    InstallState state;
    state.holds["kv"] = {"kv512.zip", "", 10, -1};
    state.holdRunFolders["kv"] = "2026_12_01_2,2026_11_30_1";
    WriteInstallState(Folders().DataFolder, state);

    // The six are the four older runs, keep-me and the fixture's own run folder.
    RemoveRunFoldersBeyondKeep();  // without the key nothing goes
    EXPECT_EQ(FolderContents(Data("backup")).size(), 6u);

    Config().UpdateKeepRuns = 1;
    // With one run to keep, 2026_12_22_1 stays as the newest, 2026_12_01_1 as the current,
    // 2026_12_01_2 and 2026_11_30_1 by the hold, and keep-me because it is not named like a run.
    // That leaves 2026_12_01_10 to go.
    Folders().RunBackupFolder = Data("backup/2026_12_01_1");  // not the newest, still kept
    RemoveRunFoldersBeyondKeep();
    EXPECT_EQ(FolderContents(Data("backup")),
              (Names{"2026_11_30_1", "2026_12_01_1", "2026_12_01_2", "2026_12_22_1", "keep-me"}));
}

}  // namespace
}  // namespace kv::test
