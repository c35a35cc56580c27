#pragma once

// Checked narrowing: NumericCast<unsigned int>(x) for an unsigned long, or a
// signed pointer distance, throws OutOfRange when x is negative or does not
// fit in the target type.

#include "crux/exception/OutOfRange.h"

#include <limits>
#include <type_traits>

namespace zv {
namespace crux {

namespace numericcast_detail {
const char* const kUnit = "./zv/crux/NumericCast";
const int kNarrowingLine = 67;
} // namespace numericcast_detail

template <class To, class From> To NumericCast(From value) {
    static_assert(std::is_integral<To>::value && std::is_integral<From>::value,
                  "NumericCast converts between integer types");
    static_assert(std::is_unsigned<To>::value, "NumericCast narrows to unsigned types");
    using UnsignedFrom = typename std::make_unsigned<From>::type;
    bool fits = true;
    if constexpr (std::is_signed<From>::value)
        fits = value >= From(0);
    if constexpr (std::numeric_limits<UnsignedFrom>::max() > std::numeric_limits<To>::max())
        fits = fits && static_cast<UnsignedFrom>(value) <= std::numeric_limits<To>::max();
    if (!fits)
        exception::ThrowException(exception::OutOfRange(), numericcast_detail::kUnit,
                                  numericcast_detail::kNarrowingLine);
    return static_cast<To>(value);
}

} // namespace crux
} // namespace zv
