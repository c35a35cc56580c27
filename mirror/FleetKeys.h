// The rules on names and keys that both directions of the mirror share.
//
// The local table compares keys without regard to ASCII letter case, so every
// test of "the same key" or "inside fleet/" here folds case the same way.
#ifndef VANTRELD_MIRROR_FLEETKEYS_H
#define VANTRELD_MIRROR_FLEETKEYS_H

#include <string>

namespace mirror {

// The local subtree that the import owns.
extern const char kFleetPrefix[]; // "fleet/"

// ASCII lower case, the folding of the daemon's key comparison.
std::string FoldCase(const std::string& text);

// The order of keys without regard to ASCII letter case: a map with it
// holds one entry per local key, found by any spelling.
struct FoldedLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Whether a local key lies in the imported subtree (Fleet/x counts too).
bool IsInFleetSubtree(const std::string& key);

// Bytes below 32 and 127: the daemon's request line cannot carry them in a
// key the way a program would publish it, and they make a key unreadable.
bool HasControlCharacter(const std::string& text);

// A host name usable in the fleet: not empty, no "/", no control character.
bool IsValidHostName(const std::string& name);

// The etcd range that holds exactly the keys beginning with prefix.
std::string PrefixRangeEnd(const std::string& prefix);

} // namespace mirror

#endif
