#pragma once

#include "crux/StringBase.h"
#include "crux/exception/OutOfRange.h"

namespace zv {
namespace crux {
namespace exception {

// The message is built once, here; what() only returns it.
class OutOfRange2 : public OutOfRange {
public:
    explicit OutOfRange2(const AnsiString& detail) : mMessage("Out of range: ") {
        mMessage.append(detail);
    }

    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    AnsiString mMessage;
};

} // namespace exception
} // namespace crux
} // namespace zv
