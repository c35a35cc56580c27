#pragma once

#include "crux/StringBase.h"
#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

// Access to a path was refused. The message names the path in the
// system's default narrow encoding.
class AccessDenied : public Exception {
public:
    explicit AccessDenied(const WideString& path) : mMessage("Access denied: ") {
        mMessage.append(path);
    }

    const char* what() const noexcept override { return mMessage.c_str(); }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7019u); }

private:
    AnsiString mMessage;
};

} // namespace exception
} // namespace crux
} // namespace zv
