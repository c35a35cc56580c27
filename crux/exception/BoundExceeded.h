#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class BoundExceeded : public Exception {
public:
    BoundExceeded() noexcept = default;

    const char* what() const noexcept override {
        return "A request was made that would exceed the bounds";
    }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7007u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
