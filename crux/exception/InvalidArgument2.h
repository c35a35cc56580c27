#pragma once

#include "crux/exception/InvalidArgument.h"

#include <string>

namespace zv {
namespace crux {
namespace exception {

// The message is built once, here; what() only returns it.
class InvalidArgument2 : public InvalidArgument {
public:
    explicit InvalidArgument2(const char* detail)
        : mMessage(std::string("Invalid argument(s): ") + (detail ? detail : ""))
    {
    }

    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

} // namespace exception
} // namespace crux
} // namespace zv
