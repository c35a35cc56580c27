#pragma once

// Character classification and case mapping by locale, over the ctype facet
// of std::locale. Instantiated for char and wchar_t. The default object uses
// the process-wide "C" locale, created once and kept until exit; an object
// only reads its locale, so const calls may run on any thread.

#include <locale>

namespace zv {
namespace crux {
namespace osdep {

template <typename CharT> class CharacterAttributes {
public:
    // A copy of the default system locale ("C").
    CharacterAttributes();
    // The locale of that name; a name the platform rejects throws
    // InvalidArgument2 carrying the standard library's message.
    explicit CharacterAttributes(const char* localeName);

    bool isAlnum(CharT c) const;
    bool isAlpha(CharT c) const;
    bool isCntrl(CharT c) const;
    bool isDigit(CharT c) const;
    bool isGraph(CharT c) const;
    bool isLower(CharT c) const;
    bool isPrint(CharT c) const;
    bool isPunct(CharT c) const;
    bool isSpace(CharT c) const;
    bool isUpper(CharT c) const;
    bool isXDigit(CharT c) const;

    CharT toLower(CharT c) const;
    CharT toUpper(CharT c) const;

private:
    bool is(std::ctype_base::mask m, CharT c) const;

    std::locale mLocale;
};

extern template class CharacterAttributes<char>;
extern template class CharacterAttributes<wchar_t>;

} // namespace osdep
} // namespace crux
} // namespace zv
