// The results of the message dialog.
#pragma once

#include <cstdint>

namespace kv {

// Dialog results, the numbers of the platform's message-box results.
enum MessageResultCode : int32_t {
    kResultNone = 0,
    kResultOk = 1,
    kResultCancel = 2,
    kResultAbort = 3,
    kResultRetry = 4,
    kResultIgnore = 5,
    kResultYes = 6,
    kResultNo = 7,
};

}  // namespace kv
