#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class NonexistentException : public Exception {
public:
    NonexistentException() noexcept = default;

    const char* what() const noexcept override { return "The object does not exist"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC700Au); }
};

} // namespace exception
} // namespace crux
} // namespace zv
