#pragma once

// A failing POSIX call, carrying its errno value.

#include "crux/osdep/OSException.h"

namespace zv {
namespace crux {
namespace osdep {

class PosixError : public OSException {
public:
    // Built from the calling thread's current errno.
    PosixError();
    // Message is strerror(errnum).
    explicit PosixError(int errnum);
    PosixError(const AnsiString& message, int errnum);

    // 0 for code 0, 7 for ENOENT, 42 for everything else.
    int getErrorCode() const override;
};

} // namespace osdep
} // namespace crux
} // namespace zv
