#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class ObjectAlreadyExists : public Exception {
public:
    ObjectAlreadyExists() noexcept = default;

    const char* what() const noexcept override { return "Object already exists"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7009u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
