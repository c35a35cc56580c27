// The body of the daemon's dump page: a fixed table head, one row per
// mapping and a fixed footer. Keys come escaped with entities for < > & ",
// so a key never holds markup and the row texts cannot occur inside one;
// contents come with blanks, quotes, < and > as entities, line feeds as <br>
// and carriage returns dropped, while "&" is kept as it is. Reversing those
// escapes gives every key exactly and a content as the page shows it, which
// may differ from the stored one (a stored "&lt;" reads back as "<", a
// carriage return is gone).
#ifndef VANTRELD_CLIENT_DUMPPAGE_H
#define VANTRELD_CLIENT_DUMPPAGE_H

#include "vantreld_client.h"

#include <cstddef>

namespace vantreldclient {

enum class DumpParse {
    kComplete,  // *mappings holds every row
    kCutShort,  // the rows end without the footer (the daemon could not send it all)
    kMalformed, // not a dump page
    kNoMemory,
};

// Parses body into one block of vlc_mapping entries followed by their
// strings, freed with one free(); *mappings is null unless kComplete.
DumpParse ParseDumpPage(const char* body, size_t length, vlc_mapping** mappings, size_t* count);

} // namespace vantreldclient

#endif
