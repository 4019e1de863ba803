/*
 * Ends start-up with a message: both stops pass through StopWithMessage, which shows the box first
 * and then throws FatalStop, so control does not return to the caller.
 */
#include "app/StartupStop.h"

#include "platform/errors/Errors.h"
#include "run/FrontEnd.h"

namespace kv::mUpd {

namespace {

constexpr const char* kStopTitle = "Обновление системы";

}  // namespace

void StopWithMessage(const std::string& text) {
    // The single true asks for the OK button.
    ShowMessage(text, kStopTitle, "", "", false, false, true, false, false, false, false);
    throw FatalStop();
}

void StopForFolder(const std::string& folder, const std::string& reason) {
    StopWithMessage("Не удалось создать папку - " + folder + CR + reason + CR + kStoppedLine);
}

std::string ErrorText(const std::error_code& error) {
    return "Причина: " + error.message() + " (номер " + std::to_string(error.value()) + ")";
}

}  // namespace kv::mUpd
