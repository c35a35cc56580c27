#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class FileAlreadyExists : public Exception {
public:
    FileAlreadyExists() noexcept = default;

    const char* what() const noexcept override { return "File already exists"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC701Bu); }
};

} // namespace exception
} // namespace crux
} // namespace zv
