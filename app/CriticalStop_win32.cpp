#include "app/CriticalStop.h"

#include <windows.h>

#include "platform/text/WideText.h"

namespace kv {

void ShowCriticalStop(const std::string& caption, const std::string& text) {
    // The box breaks lines at LF; the pieces come joined by CR.
    std::string body;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            body += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            body += text[i];
        }
    }
    ::MessageBoxW(::GetActiveWindow(), Widen(body).c_str(), Widen(caption).c_str(),
                  MB_OK | MB_ICONERROR);
}

}  // namespace kv
