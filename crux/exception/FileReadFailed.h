#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class FileReadFailed : public Exception {
public:
    FileReadFailed() noexcept = default;

    const char* what() const noexcept override { return "Read file operation failed"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7012u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
