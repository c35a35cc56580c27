#pragma once

#include "crux/StringBase.h"
#include "crux/exception/BoundExceeded.h"

namespace zv {
namespace crux {
namespace exception {

// The message is built once, here; what() only returns it.
class BoundExceeded2 : public BoundExceeded {
public:
    explicit BoundExceeded2(const AnsiString& detail)
        : mMessage("A request was made that would exceed the bounds: ") {
        mMessage.append(detail);
    }

    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    AnsiString mMessage;
};

} // namespace exception
} // namespace crux
} // namespace zv
