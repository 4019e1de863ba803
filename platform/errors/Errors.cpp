/*
 * Returns numbered errors with fixed descriptions; nothing is thrown here, so the caller must
 * throw them.
 */
#include "platform/errors/Errors.h"

namespace kv {

RuntimeError IndexOutOfRange(const std::string& source) {
    return RuntimeError(kErrIndexOutOfRange, "Subscript out of range", source);
}

RuntimeError Overflow(const std::string& source) {
    return RuntimeError(kErrOverflow, "Overflow", source);
}

}  // namespace kv
