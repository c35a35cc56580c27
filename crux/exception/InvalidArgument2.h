#pragma once

#include "crux/StringBase.h"
#include "crux/exception/InvalidArgument.h"

namespace zv {
namespace crux {
namespace exception {

// The message is built once, here; what() only returns it.
class InvalidArgument2 : public InvalidArgument {
public:
    explicit InvalidArgument2(const AnsiString& detail) : mMessage("Invalid argument(s): ") {
        mMessage.append(detail);
    }

    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    AnsiString mMessage;
};

} // namespace exception
} // namespace crux
} // namespace zv
