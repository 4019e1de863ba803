#include "app/fMain.h"

#include <algorithm>

#include "errors/Errors.h"
#include "files/Files.h"
#include "frontend/FrontEnd.h"
#include "shared/SharedValues.h"
#include "system/System.h"

namespace kv {

namespace {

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

fMain::fMain() = default;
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
    const OptionFlags& options = Options();
    CheckValue(cTemplates, options.UpdTempl);
    CheckValue(cDB, options.UpdDB);
    CheckValue(cSys, options.UpdSys);
    if (view_ != nullptr) view_->ShowForm();
    if (options.Silent) cStart_Click();
}

void fMain::cStart_Click() {
    if (running_ || ended_) return;
    running_ = true;
    Form_Unload();
    running_ = false;
}

void fMain::Form_Unload() {
    if (ended_) return;
    if (view_ != nullptr) view_->HideForm();
    if (Options().LoadKV) {
        const std::string folder = WithSeparator(Folders().ProgramFolder);
        std::string program;
        if (FileExists(folder + "kv.exe")) {
            program = folder + "kv.exe";
        } else if (FileExists(folder + "Квелта.exe")) {
            program = folder + "Квелта.exe";
        }
        if (!program.empty() && !StartDetached(program)) {
            ShowReport("Не удалось запустить программу - " + program, kfMainCaption);
        }
    }
    End(0);
}

void fMain::EndAfterFatalStop() { End(1); }

void fMain::End(int status) {
    if (ended_) return;
    ended_ = true;
    exitStatus_ = status;
    if (view_ != nullptr) view_->EndRequested(status);
}

void fMain::lUpdCaption(const std::string& text) {
    if (text == lUpd_) return;
    lUpd_ = text;
    if (view_ != nullptr) view_->lUpdChanged();
}

void fMain::CheckValue(int box, bool ticked) {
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

void fMain::Height(int32_t twips) {
    height_ = twips;
    if (view_ != nullptr) view_->HeightChanged();
}

}  // namespace kv
