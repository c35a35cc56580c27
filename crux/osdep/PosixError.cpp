#include "crux/osdep/PosixError.h"

#include <cerrno>
#include <cstring>

namespace zv {
namespace crux {
namespace osdep {

namespace {
const int kNoErrorCode = 0;
const int kNotFoundErrorCode = 7;
const int kOtherErrorCode = 42;

// strerror is not thread-safe; the GNU strerror_r returns the text to use.
AnsiString ErrorText(int errnum) {
    char buffer[256];
    return AnsiString(strerror_r(errnum, buffer, sizeof buffer));
}
} // namespace

PosixError::PosixError() : PosixError(errno) {}

PosixError::PosixError(int errnum)
    : OSException(ErrorText(errnum), static_cast<unsigned int>(errnum)) {}

PosixError::PosixError(const AnsiString& message, int errnum)
    : OSException(message, static_cast<unsigned int>(errnum)) {}

int PosixError::getErrorCode() const {
    switch (whatcode()) {
    case 0:
        return kNoErrorCode;
    case ENOENT:
        return kNotFoundErrorCode;
    default:
        return kOtherErrorCode;
    }
}

} // namespace osdep
} // namespace crux
} // namespace zv
