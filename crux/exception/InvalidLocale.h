#pragma once

#include "crux/exception/Exception.h"

namespace zv {
namespace crux {
namespace exception {

class InvalidLocale : public Exception {
public:
    InvalidLocale() noexcept = default;

    const char* what() const noexcept override { return "Invalid locale"; }
    int getErrorCode() const override { return static_cast<int>(0x8ABC7024u); }
};

} // namespace exception
} // namespace crux
} // namespace zv
