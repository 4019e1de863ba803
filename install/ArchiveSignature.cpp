#include "install/ArchiveSignature.h"

#include <exception>

#include "install/InstallSteps.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "signature/UpdateKeys.h"

namespace kv::mUpd {

namespace {

// Why a signature check failed: one of three reasons and a line for support.
struct SignatureRefusal {
    std::string reason;
    std::string detail;
};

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
                                        ", которого нет в UpdatePublicKey файла " +
                                        kUpdateConfigFileName + "."};
    case sig::Verdict::FileUnreadable:
        return {"подпись не совпадает", "Архив не читается."};
    case sig::Verdict::Mismatch:
    case sig::Verdict::Verified:
        break;
    }
    return {"подпись не совпадает",
            "Архив изменён после подписания или подпись сделана для другого файла."};
}

void ReportSignatureRefused(const std::string& archivePath, const SignatureRefusal& refusal,
                            const std::string& outcome) {
    ShowReport("Архив " + archivePath + " не установлен: " + refusal.reason + CR +
                   refusal.detail + CR + CR + outcome,
               kUpdateTitle);
    MarkRunIncomplete("архив " + archivePath + " не установлен: " + refusal.reason);
}

}  // namespace

bool SignatureAccepted(const std::string& archivePath) {
    const UpdateKeys keys = ConfiguredUpdateKeys();
    if (!keys.required) return true;
    if (keys.malformed) {
        ReportSignatureRefused(archivePath,
                               {"неизвестный ключ", std::string("Ключ UpdatePublicKey в файле ") +
                                                        kUpdateConfigFileName + " не читается."},
                               "Архив оставлен в папке обновлений.");
        return false;
    }
    sig::Verification result;
    try {
        result = sig::VerifyFile(archivePath, SignaturePathOf(archivePath), keys.keys);
    } catch (const std::exception& error) {
        // The check itself could not run (the cryptography library did not
        // start, no memory): nothing is known against the archive, so it stays.
        ReportSignatureRefused(archivePath,
                               {"подпись не проверена", std::string("Проверка не выполнена: ") +
                                                            error.what()},
                               "Архив оставлен в папке обновлений.");
        return false;
    }
    if (result.verdict == sig::Verdict::Verified) return true;
    ReportSignatureRefused(archivePath, RefusalOf(result, archivePath),
                           "Архив и его подпись удаляются из папки обновлений.");
    DeleteFinishedArchive(archivePath);
    return false;
}

}  // namespace kv::mUpd
