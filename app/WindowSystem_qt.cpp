/*
 * Owns the Qt application object for the life of WindowSystem and opens the form's window, with
 * QApplication for a windowed run and QCoreApplication otherwise.
 */
#include "app/WindowSystem.h"

#include <QApplication>
#include <QCoreApplication>

#include "app/fMainWindow_qt.h"
#include "app/mMain.h"

namespace kv {

struct WindowSystem::Toolkit {
    std::unique_ptr<QCoreApplication> application;
};

WindowSystem::WindowSystem(int& argc, char** argv, bool windowed)
    : toolkit_(std::make_unique<Toolkit>()) {
    // Without windows Qt is still the settings store's and the process
    // start's.
    if (windowed) {
        toolkit_->application = std::make_unique<QApplication>(argc, argv);
    } else {
        toolkit_->application = std::make_unique<QCoreApplication>(argc, argv);
    }
}

// Defaulted here because unique_ptr needs the complete Toolkit to delete it.
WindowSystem::~WindowSystem() = default;

int WindowSystem::ShowMainWindow(fMain& form) {
    fMainWindow window(form);
    return mMain::ShowMainWindow(form, window);
}

}  // namespace kv
