#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class InvalidSequence : public Exception {
public:
    InvalidSequence() noexcept = default;

    const char* what() const noexcept override { return "Invalid UTF8 encoding sequence"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7030u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
