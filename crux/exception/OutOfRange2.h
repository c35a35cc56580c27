#pragma once

#include "crux/exception/OutOfRange.h"

#include <string>

namespace zv {
namespace crux {
namespace exception {

// The message is built once, here; what() only returns it.
class OutOfRange2 : public OutOfRange {
public:
    explicit OutOfRange2(const char* detail)
        : mMessage(std::string("Out of range: ") + (detail ? detail : ""))
    {
    }

    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

} // namespace exception
} // namespace crux
} // namespace zv
