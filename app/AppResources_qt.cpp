/*
 * Registers the library's Qt resource once per process, at the first call.
 */
#include "app/AppResources_qt.h"

#include <QtGlobal>

// Stays outside the namespace, because Q_INIT_RESOURCE declares a global function where it is
// used.
static void RegisterAppResources() { Q_INIT_RESOURCE(app_resources); }

namespace kv {

void EnsureAppResources() {
    static const bool registered = [] {
        RegisterAppResources();
        return true;
    }();
    (void)registered;
}

}  // namespace kv
