#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class InvalidArgument : public Exception {
public:
    InvalidArgument() noexcept = default;

    const char* what() const noexcept override { return "Invalid argument(s)"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC700Fu); }
};

} // namespace exception
} // namespace crux
} // namespace zv
