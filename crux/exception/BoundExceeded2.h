#pragma once

#include "crux/exception/BoundExceeded.h"

#include <string>

namespace zv {
namespace crux {
namespace exception {

// The message is built once, here; what() only returns it.
class BoundExceeded2 : public BoundExceeded {
public:
    explicit BoundExceeded2(const char* detail)
        : mMessage(std::string("A request was made that would exceed the bounds: ") + (detail ? detail : ""))
    {
    }

    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

} // namespace exception
} // namespace crux
} // namespace zv
