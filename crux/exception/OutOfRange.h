#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class OutOfRange : public Exception {
public:
    OutOfRange() noexcept = default;

    const char* what() const noexcept override { return "Out of range"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7007u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
