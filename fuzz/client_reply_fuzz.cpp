// The client library's reading of replies: whatever a peer sends, the status
// line, listing and dump parsers stay inside the bytes they were given, and
// a dump they accept is a block of well-formed entries.
#include "Document.h"
#include "DumpPage.h"
#include "FuzzCheck.h"
#include "Listing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vantreldclient;

namespace {

void ReadBody(const char* body, size_t size) {
    IsListing(body, size);
    vlc_mapping* mappings = nullptr;
    size_t count = 0;
    DumpParse shape = ParseDumpPage(body, size, &mappings, &count);
    fuzzcheck::Check((shape == DumpParse::kComplete) == (mappings != nullptr),
                     "a dump block exactly when the page is complete");
    for (size_t i = 0; i < count; ++i)
        fuzzcheck::Check(strlen(mappings[i].key) + strlen(mappings[i].shown_content) < size,
                         "a dump entry is shorter than the page");
    free(mappings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* reply = reinterpret_cast<const char*>(data);
    Document document;
    if (ParseDocument(reply, size, document)) {
        fuzzcheck::Check(document.bodyOffset <= size, "the body begins within the reply");
        fuzzcheck::Check(document.status >= 0 && document.status <= 999, "a three-digit status");
        ReadBody(reply + document.bodyOffset, size - document.bodyOffset);
    }
    ReadBody(reply, size);
    return 0;
}
