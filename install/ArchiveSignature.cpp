/*
 * Decides whether a downloaded archive may be installed and remembers the signature time of what
 * was. AcceptArchive goes from the configured keys to the signature file, the archive's bytes, the
 * signed name and the signed time; the first step that fails reports the refusal and ends the
 * check without a result. On success the open descriptor moves into the AcceptedArchive, which
 * lends it to the extractor. RecordInstalled, called after the installation, stores the time that
 * LastTimestampOf finds for the next archive of the same item.
 */
#include "install/ArchiveSignature.h"

#include <cerrno>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "install/InstallSteps.h"
#include "platform/files/CheckedFile.h"
#include "run/FrontEnd.h"
#include "run/InstallState.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "signature/UpdateKeys.h"

namespace kv::mUpd {

namespace {

constexpr const char* kKeptOutcome = "Архив оставлен в папке обновлений.";
constexpr const char* kDeletedOutcome = "Архив и его подпись удаляются из папки обновлений.";

// Why a signature check failed: a short reason and a line for support.
struct SignatureRefusal {
    std::string reason;
    std::string detail;
};

// Three failures share one short reason, an unreadable signature, an unreadable archive and a
// mismatch; only the detail tells them apart. Mismatch leaves the switch for the text below it.
SignatureRefusal RefusalOf(const sig::Verification& result, const std::string& archivePath) {
    const std::string signaturePath = SignaturePathOf(archivePath);
    switch (result.verdict) {
    case sig::Verdict::SignatureMissing:
        return {"подпись не найдена", "Нет файла подписи " + signaturePath};
    case sig::Verdict::SignatureUnreadable:
        return {"подпись не совпадает",
                "Файл подписи " + signaturePath + " повреждён или не является подписью."};
    case sig::Verdict::UnknownKey:
        return {"неизвестный ключ", "Архив подписан ключом " + sig::KeyIdText(result.signedBy) +
                                        ", которого нет среди ключей издателя."};
    case sig::Verdict::FileUnreadable:
        return {"подпись не совпадает", "Архив не читается."};
    case sig::Verdict::Mismatch:
    case sig::Verdict::Verified:
        break;
    }
    return {"подпись не совпадает",
            "Архив изменён после подписания или подпись сделана для другого файла."};
}

// The outcome is only text for the user: whether the archive really goes is up to the caller. The
// detail appears in the report alone, while the run's mark keeps just the path and the reason.
void ReportSignatureRefused(const std::string& archivePath, const SignatureRefusal& refusal,
                            const std::string& outcome) {
    ShowReport("Архив " + archivePath + " не установлен: " + refusal.reason + CR +
                   refusal.detail + CR + CR + outcome,
               kUpdateTitle);
    MarkRunIncomplete("архив " + archivePath + " не установлен: " + refusal.reason);
}

// The check itself could not run (the cryptography library did not start, no
// memory): nothing is known against the archive, so it stays.
void ReportCheckNotRun(const std::string& archivePath, const std::exception& error) {
    ReportSignatureRefused(
        archivePath,
        {"подпись не проверена", std::string("Проверка не выполнена: ") + error.what()},
        kKeptOutcome);
}

// `held`: the archive's own descriptor when it is open, given up here.
void RefuseAndDelete(const std::string& archivePath, const SignatureRefusal& refusal,
                     int held = -1) {
    ReportSignatureRefused(archivePath, refusal, kDeletedOutcome);
    DeleteFinishedArchive(archivePath, held);
}

std::string TimestampText(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    // The installers run on one thread: the C library's shared buffer will do.
    const std::tm* fields = std::localtime(&time);
    // localtime gives null for a time whose year it cannot represent; the message then shows the
    // bare number of seconds.
    if (fields == nullptr) return std::to_string(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", fields);
    return text;
}

// Closes the descriptor it holds however the check ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) CloseDescriptor(fd);
    }
    // The caller becomes the owner: with fd back at -1 the destructor closes nothing, so the
    // descriptor is not closed a second time.
    int Release() {
        const int held = fd;
        fd = -1;
        return held;
    }
};

// The item's last installed timestamp; an unreadable state file counts as
// empty. It is reported once: every archive of the run would meet it alike.
int64_t LastTimestampOf(const std::string& item, const std::string& archivePath) {
    const InstallStateRead read = ReadInstallState(Folders().DataFolder);
    if (!read.problem.empty()) {
        ReportUnreadableInstallStateOnce(read.problem);
        LogLine("Архив " + archivePath + " проверен без сравнения с установленным прежде.");
        // As the caller refuses only what is less than this value, -1 lets through every timestamp
        // from 0 up. An item with no record gets the same answer below.
        return -1;
    }
    const auto found = read.state.installed.find(item);
    return found == read.state.installed.end() ? -1 : found->second.signatureTimestamp;
}

}  // namespace

AcceptedArchive::~AcceptedArchive() {
    if (fd_ >= 0) CloseDescriptor(fd_);
}

AcceptedArchive::AcceptedArchive(AcceptedArchive&& other) noexcept
    : path_(std::move(other.path_)),
      item_(std::move(other.item_)),
      fd_(other.fd_),
      privateCopy_(other.privateCopy_),
      timestamp_(other.timestamp_) {
    // Without this both destructors would close the same number, which by then might belong to
    // another open file.
    other.fd_ = -1;
}

void AcceptedArchive::PointAt(cUnzip& unzip) const {
    if (fd_ >= 0)
        unzip.ZipFile(path_, fd_);
    else
        unzip.ZipFile(path_);
}

void AcceptedArchive::DeleteFromDownloads() {
    // A private copy's descriptor is not the file in the download folder, so that file is deleted
    // by name and the copy stays open until the destructor. Otherwise the exchange hands the
    // descriptor over and leaves -1 behind.
    if (fd_ >= 0 && !privateCopy_)
        DeleteFinishedArchive(path_, std::exchange(fd_, -1));
    else
        DeleteFinishedArchive(path_);
}

bool OthersMayChange(int fd, const std::string& folder) { return OthersMayChangeFile(fd, folder); }

std::optional<AcceptedArchive> AcceptArchive(const std::string& archivePath,
                                             const std::string& item) {
    AcceptedArchive accepted(archivePath, item);
    const UpdateKeys keys = ConfiguredUpdateKeys();
    // Where no signature is required the object goes back as constructed, with descriptor and
    // timestamp at -1, and later steps take those values to mean an unchecked archive.
    if (!keys.required) return accepted;
    if (!keys.problems.empty()) {
        std::string detail;
        for (const std::string& problem : keys.problems) detail += (detail.empty() ? "" : CR) + problem;
        ReportSignatureRefused(archivePath, {"неизвестный ключ", detail}, kKeptOutcome);
        return std::nullopt;
    }

    bool missing = false;
    std::optional<sig::Signature> signature;
    try {
        signature = sig::ReadSignatureFile(SignaturePathOf(archivePath), missing);
    } catch (const std::exception& error) {
        // An exception means the check could not be made, so the archive stays; a signature that
        // is absent or cannot be parsed is a verdict, and the archive is deleted.
        ReportCheckNotRun(archivePath, error);
        return std::nullopt;
    }
    if (!signature) {
        sig::Verification result;
        result.verdict = missing ? sig::Verdict::SignatureMissing : sig::Verdict::SignatureUnreadable;
        RefuseAndDelete(archivePath, RefusalOf(result, archivePath));
        return std::nullopt;
    }

    int openError = 0;
    // Opened once, before anything is asked about the file, so that the question of who may change
    // it and the verification concern the same open file even if the name is replaced meanwhile.
    Descriptor archive{OpenCheckedFile(archivePath, openError)};
    if (archive.fd < 0) {
        sig::Verification result;
        result.verdict = sig::Verdict::FileUnreadable;
        RefuseAndDelete(archivePath, RefusalOf(result, archivePath));
        return std::nullopt;
    }
    // Declared outside the try block because it must last until the handover at the end; on an
    // earlier return its destructor closes the copy.
    Descriptor copy;
    sig::Verification result;
    try {
        if (OthersMayChange(archive.fd, DownloadFolder())) {
            int copyError = 0;
            copy.fd = OpenPrivateCopy(Folders().DataFolder, copyError);
            if (copy.fd >= 0)
                result = sig::VerifyWhileCopying(archive.fd, copy.fd, *signature, keys.keys,
                                                 copyError);
            // Opening and copying both report through copyError. It is looked at before the
            // verdict, since a copy that failed, for instance on a full disk, says nothing about
            // the archive.
            if (copyError != 0) {
                ReportSignatureRefused(
                    archivePath,
                    {"подпись не проверена",
                     "Не удалось сделать личную копию архива в папке " + Folders().DataFolder +
                         ": " + std::generic_category().message(copyError) + " (код " +
                         std::to_string(copyError) + ")"},
                    kKeptOutcome);
                return std::nullopt;
            }
            accepted.privateCopy_ = true;
        } else {
            result = sig::VerifyDescriptor(archive.fd, *signature, keys.keys);
        }
    } catch (const std::exception& error) {
        ReportCheckNotRun(archivePath, error);
        return std::nullopt;
    }
    if (result.verdict != sig::Verdict::Verified) {
        // Release is needed here because the deletion takes the descriptor over; the local owner
        // must not close it again.
        RefuseAndDelete(archivePath, RefusalOf(result, archivePath), archive.Release());
        return std::nullopt;
    }

    // What the publisher signed, now known to be theirs: the name and the time.
    const sig::TrustedFields fields = sig::ParseTrustedComment(signature->trustedComment);
    const std::string name = BaseName(archivePath);
    // Only the bare name is compared, so the folder does not matter. A correctly signed archive
    // renamed from a.zip to b.zip is refused, and so is one whose comment names no file.
    if (!fields.file || *fields.file != name) {
        const std::string signedFor = fields.file ? *fields.file : std::string("(имя не указано)");
        RefuseAndDelete(archivePath,
                        {"подпись выдана для другого файла: " + signedFor,
                         "Издатель подписал " + signedFor + ", а архив называется " + name + "."},
                        archive.Release());
        return std::nullopt;
    }
    if (!fields.timestamp) {
        RefuseAndDelete(archivePath,
                        {"в подписи нет отметки времени",
                         "В доверенном комментарии подписи нет timestamp:, по которому "
                         "проверяется, что версия не старее установленной."},
                        archive.Release());
        return std::nullopt;
    }
    const int64_t last = LastTimestampOf(item, archivePath);
    // An equal time passes, so the same archive can be installed again. With 1000 recorded, 999 is
    // refused while 1000 and 1001 go on.
    if (*fields.timestamp < last) {
        RefuseAndDelete(archivePath,
                        {"более старая версия, чем установленная",
                         "Архив подписан " + TimestampText(*fields.timestamp) +
                             ", установленный прежде — " + TimestampText(last) + "."},
                        archive.Release());
        return std::nullopt;
    }
    accepted.timestamp_ = *fields.timestamp;
    // The descriptor whose bytes were verified is the one handed over. After a private copy, the
    // download's own descriptor is closed by its local owner on return.
    accepted.fd_ = accepted.privateCopy_ ? copy.Release() : archive.Release();
    LogLine("Подпись архива " + archivePath + " верна: ключ " + sig::KeyIdText(signature->keyId) +
            ", подписан " + TimestampText(*fields.timestamp) +
            (accepted.privateCopy_ ? ", установка из личной копии" : ""));
    return accepted;
}

void RecordInstalled(const AcceptedArchive& archive) {
    // An unchecked archive has -1 here and leaves the item's earlier record as it was.
    if (archive.SignatureTimestamp() < 0) return;
    const std::string dataFolder = Folders().DataFolder;
    // Read afresh because the whole state is written back below: the records of the other items
    // must go with it.
    InstallStateRead read = ReadInstallState(dataFolder);
    if (!read.problem.empty()) {
        // Written over, the records it holds would be lost.
        LogLine("Отметка времени подписи " + archive.Path() + " не сохранена: " + read.problem);
        return;
    }
    // An item installed for the first time gets its record created here; a known one has its name
    // and time replaced.
    InstalledArchive& record = read.state.installed[archive.Item()];
    record.archiveName = BaseName(archive.Path());
    record.signatureTimestamp = archive.SignatureTimestamp();
    try {
        WriteInstallState(dataFolder, read.state);
    } catch (const FileError& error) {
        // The archive is already installed, so a failed write is reported and not passed on. The
        // next archive of this item is then compared with the earlier record, or with -1 if there
        // was none.
        ReportFileError(error, "Отметка времени установленного архива " + archive.Path() +
                                   " не сохранена: более старая версия не будет распознана.");
    }
}

}  // namespace kv::mUpd
