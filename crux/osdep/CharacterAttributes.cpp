#include "crux/osdep/CharacterAttributes.h"

#include <exception>

#include "crux/exception/InvalidArgument2.h"

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char kUnit[] = "zv/crux/osdep/CharacterAttributes";
const int kLineUnknownLocale = 41;

// The one-time initialisation of a function-local static is thread-safe.
const std::locale& GetDefaultSystemLocale() {
    static const std::locale defaultLocale("C");
    return defaultLocale;
}

// Creates the default locale during static initialisation, before any thread
// of the program can race for it.
const std::locale& gForceDefaultLocale = GetDefaultSystemLocale();

} // namespace

template <typename CharT>
CharacterAttributes<CharT>::CharacterAttributes() : mLocale(GetDefaultSystemLocale()) {}

template <typename CharT> CharacterAttributes<CharT>::CharacterAttributes(const char* localeName) {
    try {
        mLocale = std::locale(localeName);
    } catch (const std::exception& e) {
        exception::ThrowException(exception::InvalidArgument2(e.what()), kUnit, kLineUnknownLocale);
    }
}

template <typename CharT>
bool CharacterAttributes<CharT>::is(std::ctype_base::mask m, CharT c) const {
    return std::use_facet<std::ctype<CharT>>(mLocale).is(m, c);
}

template <typename CharT> bool CharacterAttributes<CharT>::isAlnum(CharT c) const {
    return is(std::ctype_base::alnum, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isAlpha(CharT c) const {
    return is(std::ctype_base::alpha, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isCntrl(CharT c) const {
    return is(std::ctype_base::cntrl, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isDigit(CharT c) const {
    return is(std::ctype_base::digit, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isGraph(CharT c) const {
    return is(std::ctype_base::graph, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isLower(CharT c) const {
    return is(std::ctype_base::lower, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isPrint(CharT c) const {
    return is(std::ctype_base::print, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isPunct(CharT c) const {
    return is(std::ctype_base::punct, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isSpace(CharT c) const {
    return is(std::ctype_base::space, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isUpper(CharT c) const {
    return is(std::ctype_base::upper, c);
}
template <typename CharT> bool CharacterAttributes<CharT>::isXDigit(CharT c) const {
    return is(std::ctype_base::xdigit, c);
}

template <typename CharT> CharT CharacterAttributes<CharT>::toLower(CharT c) const {
    return std::use_facet<std::ctype<CharT>>(mLocale).tolower(c);
}

template <typename CharT> CharT CharacterAttributes<CharT>::toUpper(CharT c) const {
    return std::use_facet<std::ctype<CharT>>(mLocale).toupper(c);
}

template class CharacterAttributes<char>;
template class CharacterAttributes<wchar_t>;

} // namespace osdep
} // namespace crux
} // namespace zv
