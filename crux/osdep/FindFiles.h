#ifndef ZV_CRUX_OSDEP_FINDFILES_H
#define ZV_CRUX_OSDEP_FINDFILES_H

// Lists the entries of one directory whose names match a wildcard pattern,
// as full paths, in the order the operating system delivers them.
//
// The pattern is a directory and a name pattern split at its last "/" or
// "\\"; with neither, the directory is "." and the paths come out as
// "./name". A pattern ending in a separator lists nothing. Names match
// without regard to ASCII letter case; "*" matches any run of bytes and "?"
// one byte; there are no character classes and no escapes. Stateless: any
// number of threads may list at once.
//
// A pattern without a narrow form (see SystemPath.h) is refused with
// InvalidArgument ("zv/crux/osdep/FindFiles", line 9000). An entry that
// would be listed but whose name has no wide form fails the listing, in
// both forms, with PosixError (EILSEQ, line 9001): with "?" in its place
// the path would name another entry, and leaving it out would make an
// incomplete listing look complete to a caller that copies or removes what
// it lists. Entries the pattern or the flags leave out anyway are no
// matter.

#include "crux/StringBase.h"
#include "crux/Vector.h"

namespace zv {
namespace crux {
namespace osdep {

class FindFiles {
public:
    enum FindFlags {
        NoFlags = 0,
        // Names starting with "." are listed too.
        IncludeHidden = 1,
        // Only directories, each with a trailing "/".
        DirectoriesOnly = 2,
        // A symbolic link is listed as the text of its target.
        ResolveSymLinks = 4,
        // directory + "/." and directory + "/.." are appended at the end.
        IncludeDotEntries = 8
    };

    // No flags; a directory that cannot be opened gives an empty list.
    Vector<WideString> getFilenames(const WideString& pattern) const;
    // A directory that cannot be opened throws PosixError.
    Vector<WideString> getFilenames(const WideString& pattern, FindFlags flags) const;
};

// Whole-name match of name against pattern by the rules above, over bytes.
bool wildcardfit(const char* pattern, const char* name);

inline FindFiles::FindFlags operator|(FindFiles::FindFlags a, FindFiles::FindFlags b) {
    return static_cast<FindFiles::FindFlags>(static_cast<int>(a) | static_cast<int>(b));
}

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
