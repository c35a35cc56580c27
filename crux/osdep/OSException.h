#pragma once

// An operating-system failure: a message and the system's own error number.

#include "crux/exception/Exception.h"

#include "crux/StringBase.h"

namespace zv {
namespace crux {
namespace osdep {

class OSException : public exception::Exception {
public:
    // Message "Unknown error", code 0.
    OSException();
    OSException(const AnsiString& message, unsigned int code);

    const char* what() const noexcept override;
    int getErrorCode() const override;
    // The stored operating-system error number.
    virtual unsigned int whatcode() const;

private:
    AnsiString mMessage;
    unsigned int mCode;
};

} // namespace osdep
} // namespace crux
} // namespace zv
