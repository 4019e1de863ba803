/*
 * Counts an exhausted quota (EDQUOT) as a full disk, like ENOSPC.
 */
#include "platform/errors/Errors.h"

#include <cerrno>

namespace kv {

bool MeansDiskFull(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT; }

}  // namespace kv
