#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class DeserializationError : public Exception {
public:
    DeserializationError() noexcept = default;

    const char* what() const noexcept override { return "Failed to deserialize"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7014u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
