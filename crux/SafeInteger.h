#pragma once

// Size arithmetic that throws OutOfRange instead of wrapping.
//
// SafeInteger<T> holds a value of the unsigned type T (unsigned int or
// unsigned long). Addition, multiply and twice fail when the result does not
// fit in T. There is deliberately no implicit conversion back to T: get()
// makes every exit from checked arithmetic visible at the call site.

#include "crux/exception/OutOfRange.h"

#include <limits>
#include <type_traits>

namespace zv {
namespace crux {

namespace safeinteger_detail {
const char* const kUnit = "./zv/crux/SafeInteger";
const int kAdditionLine = 125;
const int kMultiplicationLine = 163;
const int kDoublingLine = 194;
} // namespace safeinteger_detail

template <class T> class SafeInteger {
    static_assert(std::is_unsigned<T>::value, "SafeInteger needs an unsigned type");

public:
    SafeInteger() : mValue(0) {}
    SafeInteger(T value) : mValue(value) {}

    T get() const { return mValue; }

    SafeInteger operator+(SafeInteger b) const {
        if (b.mValue > std::numeric_limits<T>::max() - mValue)
            exception::ThrowException(exception::OutOfRange(), safeinteger_detail::kUnit,
                                      safeinteger_detail::kAdditionLine);
        return SafeInteger(static_cast<T>(mValue + b.mValue));
    }

    SafeInteger& operator+=(SafeInteger b) { return *this = *this + b; }

    SafeInteger multiply(SafeInteger b) const {
        const T a = mValue;
        if (a == 0 || b.mValue == 0)
            return SafeInteger(0);
        const T halfWidthMax =
            static_cast<T>(std::numeric_limits<T>::max() >> (std::numeric_limits<T>::digits / 2));
        if (a <= halfWidthMax && b.mValue <= halfWidthMax)
            return SafeInteger(static_cast<T>(a * b.mValue));
        if (std::numeric_limits<T>::max() / b.mValue < a)
            exception::ThrowException(exception::OutOfRange(), safeinteger_detail::kUnit,
                                      safeinteger_detail::kMultiplicationLine);
        return SafeInteger(static_cast<T>(a * b.mValue));
    }

    SafeInteger twice() const {
        if (mValue > std::numeric_limits<T>::max() / 2)
            exception::ThrowException(exception::OutOfRange(), safeinteger_detail::kUnit,
                                      safeinteger_detail::kDoublingLine);
        return SafeInteger(static_cast<T>(mValue * 2));
    }

private:
    T mValue;
};

} // namespace crux
} // namespace zv
