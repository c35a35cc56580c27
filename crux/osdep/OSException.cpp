#include "crux/osdep/OSException.h"

namespace zv {
namespace crux {
namespace osdep {

namespace {
const int kOSExceptionErrorCode = 42;
}

OSException::OSException() : mMessage("Unknown error"), mCode(0) {}

OSException::OSException(const AnsiString& message, unsigned int code)
    : mMessage(message), mCode(code) {}

const char* OSException::what() const noexcept { return mMessage.c_str(); }

int OSException::getErrorCode() const { return kOSExceptionErrorCode; }

unsigned int OSException::whatcode() const { return mCode; }

} // namespace osdep
} // namespace crux
} // namespace zv
