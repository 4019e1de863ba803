#include "platform/errors/Errors.h"

#include <cerrno>

namespace kv {

// A quota reached on Windows comes as ENOSPC too (see ErrnoOfWindowsError).
bool MeansDiskFull(int errnoValue) { return errnoValue == ENOSPC; }

}  // namespace kv
