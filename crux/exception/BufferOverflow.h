#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class BufferOverflow : public Exception {
public:
    BufferOverflow() noexcept = default;

    const char* what() const noexcept override { return "Buffer overflowed"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7017u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
