#include "download/UpdateDownload.h"

#include <filesystem>
#include <optional>

#include "download/mFTP.h"
#include "run/ModuleTable.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "run/FrontEnd.h"
#include "internet/Internet.h"
#include "run/UpdateConfig.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "signature/UpdateKeys.h"

namespace kv::mUpd {

namespace {

constexpr const char* kDownloadFailed = "Ошибка загрузки обновления, повторите попытку позже!";
constexpr const char* kDownloadTitle = "Обновление системы";

// Opens the session, logs in with the update account and changes to the
// folder; closes the session however the operation ends, noting first a
// connection that could not be made.
class UpdateServerSession {
public:
    explicit UpdateServerSession(const std::string& sFolder) {
        mFTP::FtpOpen();
        mFTP::FtpConnect(Config().UpdateServer, "", "");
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

std::string SizeForLog(int64_t bytes) {
    return bytes < 0 ? std::string("размер не указан") : std::to_string(bytes) + " байт";
}

// The newest entry of the module's server folder dated after dInstalled,
// whatever its name but for signature files: a publisher who signs puts
// kv512.zip.minisig beside kv512.zip, often a little later. A listing failure
// other than an empty folder is reported.
std::optional<std::string> ChooseNewestEntry(const std::string& key, const DateTime& dInstalled) {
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
        }
        return std::nullopt;
    }
    DateTime dBest = dInstalled;
    std::optional<net::FindData> chosen;
    do {
        const DateTime dEntry = mFTP::FtpFileDate(entry.LastWriteTime);
        if (dEntry > dBest && !IsSignatureFileName(entry.FileName)) {
            dBest = dEntry;
            chosen = entry;
        }
    } while (net::InternetFindNextFile(hFind, entry));
    if (!chosen) {
        LogLine(key + ": на сервере нет файла новее установленного модуля (" +
                ToIsoText(dInstalled) + ")");
        return std::nullopt;
    }
    LogLine(key + ": на сервере найден " + chosen->FileName + (chosen->IsFolder ? " (папка)" : "") +
            ", " + SizeForLog(chosen->Size) + ", дата " + ToIsoText(chosen->LastWriteTime));
    return chosen->FileName;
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

// When archives must be signed, an archive is fetched under a temporary name
// and takes its own only once its signature has come too (FetchSignatureOf),
// so that a missing signature leaves an earlier copy of that name as it was.
bool FetchToDownloadFolder(const std::string& sFile, const UpdateKeys& keys,
                           std::string& fetchedTo) {
    fetchedTo = JoinPath(DownloadFolder(), keys.required ? NewTemporaryName() : sFile);
    if (net::FtpGetFile(mFTP::hConnect, sFile, fetchedTo, false)) return true;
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
                         false)) {
        DiscardFile(fetchedTo);
        return false;
    }
    try {
        ReplaceFile(fetchedTo, archivePath);
    } catch (const FileError&) {
        DiscardFile(fetchedTo);
        return false;
    }
    return true;
}

}  // namespace

void EnsureUpdatesFolder() {
    const std::string folder = DownloadFolder();
    if (!FolderExists(folder)) CreateFolder(folder);
}

bool DownloadSettingsUsable() {
    std::vector<std::string> problems = Config().Problems;
    const std::string configPath = JoinPath(Folders().ProgramFolder, kUpdateConfigFileName);
    if (std::string keyProblem = UnreadableUpdateKeyProblem(configPath); !keyProblem.empty())
        problems.push_back(std::move(keyProblem));
    if (problems.empty()) return true;
    std::string text;
    for (const std::string& problem : problems) text += problem + CR;
    ShowReport(text + "Обновления с сервера не загружаются.", kDownloadTitle);
    MarkRunIncomplete("обновления не загружались: файл " + configPath + " не годится");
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
                   "сервер не поддерживает TLS или отказал в нём (ключ UpdateTLS" + inFile + ").";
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
    ShowReport(UnreachableServerText(failure, Config().UpdateServer) + CR +
                   "Остальные обновления в этот раз не загружаются.",
               kDownloadTitle);
    MarkRunIncomplete("сервер обновлений недоступен (номер " + std::to_string(failure) + ")");
}

void FetchNewestModuleArchive(const std::string& key) {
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
    const std::optional<std::string> sChosen = ChooseNewestEntry(key, dInstalled);
    if (!sChosen) return;
    // A name that would leave the download folder fails as a folder entry's
    // transfer does; an older entry does not stand in for it.
    if (!net::IsSafeListingName(*sChosen)) {
        ShowReport(kDownloadFailed, kDownloadTitle);
        MarkRunIncomplete(key + ": имя файла на сервере не годится для папки обновлений");
        return;
    }
    if (!PrepareUpdatesFolder()) return;
    std::string fetchedTo;
    if (!FetchToDownloadFolder(*sChosen, keys, fetchedTo)) {
        ShowReport(kDownloadFailed, kDownloadTitle);
        MarkRunIncomplete(key + ": не загружен " + key + "/" + *sChosen + " (ошибка " +
                          std::to_string(net::GetLastError()) + ")");
    } else if (!FetchSignatureOf(*sChosen, keys, fetchedTo)) {
        ShowReport(kDownloadFailed + std::string(CR) + key + "/" + *sChosen + kSignatureSuffix,
                   kDownloadTitle);
        MarkRunIncomplete(key + ": не загружена подпись " + key + "/" + *sChosen +
                          kSignatureSuffix + ", архив не оставлен");
    } else {
        LogDownloaded(key, *sChosen);
    }
}

void FetchPackage(const std::string& folder, const std::string& file) {
    const UpdateKeys keys = ConfiguredUpdateKeys();
    UpdateServerSession session(folder);
    if (!PrepareUpdatesFolder()) return;
    std::string fetchedTo;
    if (!net::IsSafeListingName(file) || !FetchToDownloadFolder(file, keys, fetchedTo)) {
        ShowReport(kDownloadFailed + std::string(CR) + folder + "/" + file, kDownloadTitle);
        MarkRunIncomplete("не загружен пакет " + folder + "/" + file + " (ошибка " +
                          std::to_string(net::GetLastError()) + ")");
    } else if (!FetchSignatureOf(file, keys, fetchedTo)) {
        ShowReport(kDownloadFailed + std::string(CR) + folder + "/" + file + kSignatureSuffix,
                   kDownloadTitle);
        MarkRunIncomplete("не загружена подпись " + folder + "/" + file + kSignatureSuffix +
                          ", пакет не оставлен");
    } else {
        LogDownloaded("пакет " + folder + "/" + file, file);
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
