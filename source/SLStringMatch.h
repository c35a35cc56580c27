// StringMatches: the case-insensitive prefix test of the request parser and
// the registry's tree operations.
#ifndef SLSTRINGMATCH_H
#define SLSTRINGMATCH_H

// 1 when text begins with prefix, ASCII letters compared without case; a
// null pointer counts as the empty string.
long StringMatches(const char* text, const char* prefix);

#endif
