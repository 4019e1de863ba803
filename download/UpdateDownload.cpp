#include "download/UpdateDownload.h"

#include <filesystem>
#include <optional>

#include "download/mFTP.h"
#include "internet/Internet.h"
#include "platform/files/Files.h"
#include "platform/files/FsPath.h"
#include "platform/files/FreeSpace.h"
#include "platform/files/Permissions.h"
#include "platform/files/TemporaryFile.h"
#include "run/FrontEnd.h"
#include "run/InstallState.h"
#include "run/ModuleTable.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "signature/UpdateKeys.h"

namespace kv::mUpd {

namespace {

constexpr const char* kDownloadFailed = "Ошибка загрузки обновления, повторите попытку позже!";
constexpr const char* kDownloadTitle = "Обновление системы";
// A minisign signature file is a few hundred bytes; more is no signature.
constexpr int64_t kMaxSignatureFileBytes = 4096;
constexpr uint32_t kErrorDiskFull = 112;  // the platform's number, as the FTP layer gives it

// Opens the session, logs in with the update account and changes to the
// folder; closes the session however the operation ends, noting first a
// connection that could not be made.
class UpdateServerSession {
public:
    explicit UpdateServerSession(const std::string& sFolder) {
        mFTP::FtpOpen();
        mFTP::FtpConnect(ConfiguredServerSettings(), "", "");
        mFTP::FtpChangeDir(sFolder);
    }
    ~UpdateServerSession() {
        if (const uint32_t failure = mFTP::FtpConnectionFailure(); failure != 0)
            UpdateServerFailure(failure);
        mFTP::FtpClose();
    }
    UpdateServerSession(const UpdateServerSession&) = delete;
    UpdateServerSession& operator=(const UpdateServerSession&) = delete;
};

// The report of a transfer that failed: the disk of the download folder
// filling up halfway is the user's to mend, and said so.
std::string DownloadFailedText(const std::string& serverPath) {
    if (net::GetLastError() == kErrorDiskFull)
        return "Недостаточно места на диске для загрузки обновления " + serverPath + CR +
               "в папку " + DownloadFolder() + CR + CR +
               "Освободите место на диске и повторите обновление.";
    return kDownloadFailed + std::string(CR) + serverPath;
}

std::string SizeForLog(int64_t bytes) {
    return bytes < 0 ? std::string("размер не указан") : std::to_string(bytes) + " байт";
}

// Under TLS, a listing or a transfer that fails on its data connection
// (the server cannot protect it, or answers out of step after PROT P) fails
// the same way for every module and package: it ends the downloads of the
// run as a connection that could not be made does, with one message.
void NoteDataConnectionFailure(uint32_t lError) {
    if (!Config().UpdateTLS) return;
    if (lError != net::kErrorInternal && lError != net::kErrorSecureChannel) return;
    LogLine("Соединение для данных с сервером обновлений по TLS не установлено (ошибка " +
            std::to_string(lError) + ")");
    UpdateServerFailure(net::kErrorSecureChannel);
}

// A server entry as the state file keeps it.
InstalledArchive ServerArchive(const net::FindData& entry) {
    InstalledArchive archive;
    archive.archiveName = entry.FileName;
    archive.size = entry.Size;
    archive.serverDate = ToIsoText(entry.LastWriteTime);
    return archive;
}

std::string ServerArchiveText(const InstalledArchive& archive) {
    return archive.archiveName + ", " + SizeForLog(archive.size) + ", дата " + archive.serverDate;
}

// The download noted for the installer, which learns the server date from it.
void NoteDownloaded(const std::string& item, const InstalledArchive& archive) {
    StoreInstallState(Folders().DataFolder,
                      [&](InstallState& state) { state.downloaded[item] = archive; });
}

// The entry is the archive a restore holds: it is not fetched again.
bool HeldOnServer(const std::string& item, const std::string& shownAs,
                  const InstalledArchive& entry) {
    const InstallState state = CurrentInstallState(Folders().DataFolder);
    const auto hold = state.holds.find(item);
    if (hold == state.holds.end() || !SameArchive(hold->second, entry)) return false;
    LogLine(shownAs + ": " + ServerArchiveText(entry) +
            " не загружается: задержан после восстановления");
    return true;
}

bool HeldByConfigAtDownload(const std::string& item, const std::string& shownAs) {
    if (!HeldByConfig(item)) return false;
    LogLine(shownAs + ": не загружается: задержан ключом UpdateHold");
    return true;
}

// The newest entry of the module's server folder dated after dInstalled,
// whatever its name but for signature files: a publisher who signs puts
// kv512.zip.minisig beside kv512.zip, often a little later. A listing failure
// other than an empty folder is reported.
std::optional<net::FindData> ChooseNewestEntry(const std::string& key, const DateTime& dInstalled) {
    net::FindData entry;
    net::HINTERNET hFind = net::FtpFindFirstFile(mFTP::hConnect, "*.*", entry);
    if (hFind == 0) {
        const uint32_t lError = net::GetLastError();
        if (lError == net::kErrorNoMoreFiles) {
            LogLine(key + ": папка " + key + " на сервере пуста");
        } else {
            ShowReport(std::string("Ошибка подключения!") + CR + std::to_string(lError),
                       "ftp-подключение");
            MarkRunIncomplete(key + ": список папки " + key + " на сервере не получен (ошибка " +
                              std::to_string(lError) + ")");
            NoteDataConnectionFailure(lError);
        }
        return std::nullopt;
    }
    DateTime dBest = dInstalled;
    std::optional<net::FindData> chosen;
    // The newest entry later than the executable that the date-only rule
    // leaves out, so that the record says why it was not fetched.
    std::optional<net::FindData> withinTheDay;
    do {
        if (IsSignatureFileName(entry.FileName)) continue;
        const DateTime dEntry = mFTP::FtpFileDate(entry.LastWriteTime);
        if (dEntry > dBest) {
            dBest = dEntry;
            chosen = entry;
        } else if (entry.LastWriteTime > dInstalled &&
                   (!withinTheDay || entry.LastWriteTime > withinTheDay->LastWriteTime)) {
            withinTheDay = entry;
        }
    } while (net::InternetFindNextFile(hFind, entry));
    if (!chosen && withinTheDay) {
        LogLine(key + ": на сервере " + withinTheDay->FileName + " от " +
                ToIsoText(withinTheDay->LastWriteTime) +
                ", новее установленного менее чем на сутки (установлен " + ToIsoText(dInstalled) +
                ")");
        return std::nullopt;
    }
    if (!chosen) {
        LogLine(key + ": на сервере нет файла новее установленного модуля (" +
                ToIsoText(dInstalled) + ")");
        return std::nullopt;
    }
    LogLine(key + ": на сервере найден " + chosen->FileName + (chosen->IsFolder ? " (папка)" : "") +
            ", " + SizeForLog(chosen->Size) + ", дата " + ToIsoText(chosen->LastWriteTime));
    if (HeldOnServer(key, key, ServerArchive(*chosen))) return std::nullopt;
    return chosen;
}

// The entry of one file in the current folder's listing, found by its exact
// name; none when the listing fails or does not hold it (GetLastError says
// which: 18 for a listing without it).
std::optional<net::FindData> ListedEntry(const std::string& sFile) {
    net::FindData entry;
    const net::HINTERNET hFind = net::FtpFindFirstFile(mFTP::hConnect, "*", entry);
    if (hFind == 0) return std::nullopt;
    do {
        if (entry.FileName == sFile) return entry;
    } while (net::InternetFindNextFile(hFind, entry));
    return std::nullopt;
}

// What a finished download brought, for the run's record.
void LogDownloaded(const std::string& item, const std::string& sFile) {
    const std::string path = JoinPath(DownloadFolder(), sFile);
    std::error_code error;
    // From UTF-8 on every platform: a narrow path is read in the ANSI code
    // page on Windows.
    const auto bytes =
        std::filesystem::file_size(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    LogLine(item + ": загружен " + sFile + " в " + path + ", " +
            SizeForLog(error ? -1 : static_cast<int64_t>(bytes)));
}

// EnsureUpdatesFolder, reporting a folder that cannot be made, and the sweep
// of what an interrupted download left there.
bool PrepareUpdatesFolder() {
    try {
        EnsureUpdatesFolder();
        SweepTemporaryFiles(DownloadFolder());
        return true;
    } catch (const FileError& error) {
        ShowReport("Не создаётся папка для обновлений " + error.Path + CR + error.Description,
                   kDownloadTitle);
        MarkRunIncomplete("загрузка не удалась: не создаётся папка для обновлений " + error.Path);
        return false;
    }
}

// The room a download needs, its listed size (and its signature's), must
// be free in the download folder before it starts: a disk filled halfway
// through would fail the download and leave the disk full for the rest of
// the run. Tells the user and gives false otherwise.
bool RoomForDownload(const std::string& item, const std::string& what, int64_t size,
                     const UpdateKeys& keys) {
    const uint64_t needed =
        static_cast<uint64_t>(size) + (keys.required ? kMaxSignatureFileBytes : 0);
    uint64_t free = 0;
    try {
        free = FreeSpace(DownloadFolder());
    } catch (const FileError&) {
        return true;  // the download's own writes then say what is wrong
    }
    if (needed <= free) return true;
    ShowReport("Недостаточно места на диске для загрузки обновления " + what + CR +
                   "в папку " + DownloadFolder() + CR + "Требуется: " + SizeText(needed, true) +
                   ", свободно: " + SizeText(free, false) + CR + CR +
                   "Обновление не загружено.",
               kDownloadTitle);
    MarkRunIncomplete(item + ": не загружен " + what + ", недостаточно места в " +
                      DownloadFolder());
    return false;
}

// When archives must be signed, an archive is fetched under a temporary name
// and takes its own only once its signature has come too (FetchSignatureOf),
// so that a missing signature leaves an earlier copy of that name as it was.
// It never grows past the size its listing gave.
bool FetchToDownloadFolder(const net::FindData& entry, const UpdateKeys& keys,
                           std::string& fetchedTo) {
    fetchedTo = JoinPath(DownloadFolder(), keys.required ? NewTemporaryName() : entry.FileName);
    if (net::FtpGetFile(mFTP::hConnect, entry.FileName, fetchedTo, false, entry.Size)) {
        KeepOthersFromWriting(fetchedTo);
        return true;
    }
    if (keys.required) DiscardFile(fetchedTo);
    return false;
}

// The signature file comes right after the archive from the same folder.
// Without it the archive counts as not downloaded and is removed again.
bool FetchSignatureOf(const std::string& sFile, const UpdateKeys& keys,
                      const std::string& fetchedTo) {
    if (!keys.required) return true;
    const std::string archivePath = JoinPath(DownloadFolder(), sFile);
    if (!net::FtpGetFile(mFTP::hConnect, sFile + kSignatureSuffix, SignaturePathOf(archivePath),
                         false, kMaxSignatureFileBytes)) {
        DiscardFile(fetchedTo);
        return false;
    }
    KeepOthersFromWriting(SignaturePathOf(archivePath));
    try {
        ReplaceFile(fetchedTo, archivePath);
    } catch (const FileError&) {
        DiscardFile(fetchedTo);
        return false;
    }
    return true;
}

}  // namespace

mFTP::ServerSettings ConfiguredServerSettings() {
    const UpdateConfig& config = Config();
    return {config.Server, config.UpdatePassword,
            net::Security{config.UpdateTLS, config.UpdateCAFile}};
}

void EnsureUpdatesFolder() {
    const std::string folder = DownloadFolder();
    if (FolderExists(folder)) return;
    CreateFolder(folder);
    KeepOthersFromWriting(folder);
}

namespace {

// Something other than a folder where the download folder belongs (a file,
// a link that leads nowhere) would fail every download of the pass in turn:
// it is told once, before the first.
bool UpdatesFolderUsable() {
    const std::string folder = DownloadFolder();
    std::error_code error;
    const auto status = std::filesystem::symlink_status(FsPath(folder), error);
    if (error || !std::filesystem::exists(status) || FolderExists(folder)) return true;
    ShowReport("Папка для обновлений " + folder + CR +
                   "не может быть создана: на её месте находится файл или ссылка, "
                   "не ведущая к папке." + CR + "Обновления с сервера не загружаются.",
               kDownloadTitle);
    MarkRunIncomplete("обновления не загружались: на месте папки " + folder + " не папка");
    return false;
}

}  // namespace

bool DownloadSettingsUsable() {
    std::vector<std::string> problems = Config().Problems;
    const std::string configPath = JoinPath(Folders().ProgramFolder, kUpdateConfigFileName);
    if (std::string keyProblem = UnreadableUpdateKeyProblem(configPath); !keyProblem.empty())
        problems.push_back(std::move(keyProblem));
    if (problems.empty()) return UpdatesFolderUsable();
    std::string text;
    for (const std::string& problem : problems) text += problem + CR;
    ShowReport(text + "Обновления с сервера не загружаются.", kDownloadTitle);
    MarkConfigurationProblem("обновления не загружались: файл " + configPath + " не годится");
    return false;
}

namespace {

// What a connection failure of UpdateServerFailure means, in plain words,
// naming the server and the key to look at; never the password.
std::string UnreachableServerText(uint32_t number, const std::string& server) {
    const std::string configPath = JoinPath(Folders().ProgramFolder, kUpdateConfigFileName);
    const std::string named = "Сервер обновлений " + server;
    const std::string inFile = " в файле " + configPath;
    switch (number) {
        case net::kErrorNameNotResolved:
            return named + " не найден: такого имени нет в сети, или нет связи с сетью " +
                   "(ключ UpdateServer" + inFile + ").";
        case net::kErrorCannotConnect:
            return named + " не принимает соединения: по этому адресу и порту никто не " +
                   "отвечает, или сеть не пропускает подключение (ключ UpdateServer" + inFile +
                   ").";
        case net::kErrorIncorrectPassword:
        case net::kErrorLoginFailure:
            return named + " не принял вход: неверный пароль учётной записи updates " +
                   "(ключ UpdatePassword" + inFile + ").";
        case net::kErrorTimeout:
            return named + " не отвечает: время ожидания ответа истекло.";
        case net::kErrorSecureChannel:
            return "С сервером обновлений " + server + " не установлено защищённое соединение: " +
                   "сервер не поддерживает TLS или отказал в нём, или прокси-сервер не " +
                   "пропустил защищённое соединение (ключ UpdateTLS" + inFile + ").";
        case net::kErrorInvalidCertificateAuthority:
            return "Сертификат сервера обновлений " + server + " не прошёл проверку: он не " +
                   "выдан доверенным центром сертификации (доверенные сертификаты задаёт ключ " +
                   "UpdateCAFile" + inFile + ").";
        case net::kErrorCertificateNameInvalid:
            return "Сертификат сервера обновлений " + server + " не прошёл проверку: он выдан " +
                   "на другое имя, не на то, что задано ключом UpdateServer" + inFile + ".";
        default:
            return named + " прервал соединение при подключении (номер " +
                   std::to_string(number) + ").";
    }
}

// Said once, by the operation that met the failure first, after its own
// reports; the remaining downloads of the run then do nothing.
void ReportUnreachableServer() {
    const uint32_t failure = UpdateServerFailure();
    if (failure == 0) return;
    ShowReport(UnreachableServerText(failure, Config().Server ? Config().Server->text : "") + CR +
                   "Остальные обновления в этот раз не загружаются.",
               kDownloadTitle);
    const bool refused =
        failure == net::kErrorIncorrectPassword || failure == net::kErrorLoginFailure;
    MarkRunIncomplete(std::string(refused ? "сервер обновлений отказал во входе"
                                          : "сервер обновлений недоступен") +
                      " (номер " + std::to_string(failure) + ")",
                      Shortfall::ServerUnavailable);
}

void FetchNewestModuleArchive(const std::string& key) {
    if (HeldByConfigAtDownload(key, key)) return;
    const UpdateKeys keys = ConfiguredUpdateKeys();
    const ModuleExe exe = FindModuleExe(key);
    if (!exe.found) {
        ShowMessage("Не найден исполняющий модуль для обновлений " + exe.expectedPath,
                    "Обновление", "mUpd", "Update", false, false, true, false, false, false,
                    false);
        MarkRunIncomplete(key + ": загрузка пропущена, не найден исполняющий модуль " +
                          exe.expectedPath);
        return;
    }
    DateTime dInstalled;
    try {
        dInstalled = LastModified(exe.path);
    } catch (const FileError& error) {
        ShowReport("Не читается дата исполняющего модуля " + exe.path + CR + error.Description,
                   "Обновление");
        MarkRunIncomplete(key + ": загрузка пропущена, не читается дата " + exe.path);
        return;
    }

    UpdateServerSession session(key);
    const std::optional<net::FindData> chosen = ChooseNewestEntry(key, dInstalled);
    if (!chosen) return;
    const std::string& sChosen = chosen->FileName;
    // A name that would leave the download folder fails as a folder entry's
    // transfer does; an older entry does not stand in for it. So does an
    // entry whose size the listing does not give: nothing would bound it.
    if (!net::IsSafeListingName(sChosen)) {
        ShowReport(kDownloadFailed, kDownloadTitle);
        MarkRunIncomplete(key + ": имя файла на сервере не годится для папки обновлений");
        return;
    }
    if (chosen->Size < 0) {
        ShowReport(kDownloadFailed, kDownloadTitle);
        MarkRunIncomplete(key + ": не загружен " + key + "/" + sChosen +
                          ", в списке папки на сервере не указан его размер");
        return;
    }
    if (!PrepareUpdatesFolder()) return;
    if (!RoomForDownload(key, key + "/" + sChosen, chosen->Size, keys)) return;
    std::string fetchedTo;
    if (!FetchToDownloadFolder(*chosen, keys, fetchedTo)) {
        const uint32_t lError = net::GetLastError();
        ShowReport(lError == kErrorDiskFull ? DownloadFailedText(key + "/" + sChosen)
                                            : std::string(kDownloadFailed),
                   kDownloadTitle);
        MarkRunIncomplete(key + ": не загружен " + key + "/" + sChosen + " (ошибка " +
                          std::to_string(lError) + ")");
        NoteDataConnectionFailure(lError);
    } else if (!FetchSignatureOf(sChosen, keys, fetchedTo)) {
        ShowReport(kDownloadFailed + std::string(CR) + key + "/" + sChosen + kSignatureSuffix,
                   kDownloadTitle);
        MarkRunIncomplete(key + ": не загружена подпись " + key + "/" + sChosen +
                          kSignatureSuffix + ", архив не оставлен (ошибка " +
                          std::to_string(net::GetLastError()) + ")");
    } else {
        LogDownloaded(key, sChosen);
        NoteDownloaded(key, ServerArchive(*chosen));
    }
}

// The package on the server is the one installed last, or the one a restore
// holds: it is not fetched, and nothing of it is replaced.
bool PackageUnchanged(const std::string& item, const std::string& shownAs,
                      const std::optional<net::FindData>& entry) {
    if (!entry) return false;
    const InstalledArchive onServer = ServerArchive(*entry);
    const InstallState state = CurrentInstallState(Folders().DataFolder);
    const auto installed = state.installed.find(item);
    if (installed != state.installed.end() && !installed->second.serverDate.empty() &&
        SameArchive(installed->second, onServer)) {
        LogLine(shownAs + ": " + ServerArchiveText(onServer) + " не изменился на сервере");
        return true;
    }
    return HeldOnServer(item, shownAs, onServer);
}

// A package has no date test, but its listing entry gives the size that
// bounds its download and the room it needs, and tells whether it is the one
// installed last.
void FetchPackage(const std::string& folder, const std::string& file) {
    const UpdateKeys keys = ConfiguredUpdateKeys();
    const std::string item = PackageItem(file);
    const std::string shownAs = "пакет " + folder + "/" + file;
    if (HeldByConfigAtDownload(item, shownAs)) return;
    UpdateServerSession session(folder);
    const std::string failed = kDownloadFailed + std::string(CR) + folder + "/" + file;
    if (!net::IsSafeListingName(file)) {
        ShowReport(failed, kDownloadTitle);
        MarkRunIncomplete("не загружен " + shownAs + ": имя не годится для папки обновлений");
        return;
    }
    const std::optional<net::FindData> entry = ListedEntry(file);
    if (!entry) {
        const uint32_t lError = net::GetLastError();
        LogLine(shownAs + (lError == net::kErrorNoMoreFiles ? ": его нет в папке на сервере"
                                                            : ": список папки на сервере не получен"));
        ShowReport(failed, kDownloadTitle);
        MarkRunIncomplete("не загружен " + shownAs + " (ошибка " + std::to_string(lError) + ")");
        return;
    }
    // Without a date the entry cannot be told from the one installed last.
    const bool dated = entry->LastWriteTime != DateTime{};
    if (dated && PackageUnchanged(item, shownAs, entry)) return;
    if (entry->Size < 0) {
        ShowReport(failed, kDownloadTitle);
        MarkRunIncomplete("не загружен " + shownAs +
                          ": в списке папки на сервере не указан его размер");
        return;
    }
    if (!PrepareUpdatesFolder()) return;
    if (!RoomForDownload(shownAs, folder + "/" + file, entry->Size, keys)) return;
    std::string fetchedTo;
    if (!FetchToDownloadFolder(*entry, keys, fetchedTo)) {
        const uint32_t lError = net::GetLastError();
        ShowReport(DownloadFailedText(folder + "/" + file), kDownloadTitle);
        MarkRunIncomplete("не загружен " + shownAs + " (ошибка " + std::to_string(lError) + ")");
        NoteDataConnectionFailure(lError);
    } else if (!FetchSignatureOf(file, keys, fetchedTo)) {
        ShowReport(failed + kSignatureSuffix, kDownloadTitle);
        MarkRunIncomplete("не загружена подпись " + folder + "/" + file + kSignatureSuffix +
                          ", пакет не оставлен (ошибка " + std::to_string(net::GetLastError()) +
                          ")");
    } else {
        LogDownloaded(shownAs, file);
        if (dated) NoteDownloaded(item, ServerArchive(*entry));
    }
}

}  // namespace

void DownloadModule(const std::string& key) {
    if (UpdateServerFailure() != 0) return;
    FetchNewestModuleArchive(key);
    ReportUnreachableServer();
}

void DownloadPackage(const std::string& folder, const std::string& file) {
    if (UpdateServerFailure() != 0) return;
    FetchPackage(folder, file);
    ReportUnreachableServer();
}

}  // namespace kv::mUpd
