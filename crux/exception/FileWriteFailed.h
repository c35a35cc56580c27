#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class FileWriteFailed : public Exception {
public:
    FileWriteFailed() noexcept = default;

    const char* what() const noexcept override { return "Write file operation failed"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7011u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
