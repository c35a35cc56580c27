// Fuzzes the INI reader and writer.
//
// Input: one option byte, then INI text. The text is read with every
// combination of the four read flags and both duplicate modes (the option
// byte chooses exact or case-and-white-space-blind matching, the separator
// and layout mode of the writer, and whether long values are split). Each
// document is checked on its own (names non-empty and trimmed, quote fields
// allowed by the flags, unique sections and items when duplicates are
// checked), then written and read again with the same options: the second
// document must equal the first, section by section and item by item,
// unless one of the limits of the format that docs/ini.md states applies
// (tests/zvini/IniRoundTrip.h recognises them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/zvini/IniRoundTrip.h"
#include "zvini/zvini.h"

namespace {

using ini_round_trip::Document;
using ini_round_trip::Options;

[[noreturn]] void Fail(const std::string& what, const Options& o) {
    std::fprintf(stderr,
                 "ini_fuzz: %s (read flags %d, duplicates %d, exact names %d, write flags %d, max "
                 "line %d)\n",
                 what.c_str(), o.readFlags, o.duplicates, o.exactNames, o.writeFlags,
                 o.maxLineLength);
    std::abort();
}

void Check(bool condition, const char* what, const Options& o) {
    if (!condition)
        Fail(what, o);
}

bool Trimmed(const std::string& s) {
    return s.empty() || (!ini_round_trip::IsSpace(s.front()) && !ini_round_trip::IsSpace(s.back()));
}

bool NamesMatch(const std::string& a, const std::string& b, const Options& o) {
    if (o.exactNames)
        return a == b;
    return zvini_StrICmpWithoutSurrWhiteSpace(a.c_str(), b.c_str()) == 0;
}

// Invariants of any document the reader produced.
void CheckDocument(const Document& doc, const Options& o) {
    for (size_t s = 0; s < doc.size(); ++s) {
        const ini_round_trip::Section& section = doc[s];
        Check(!section.name.empty() && Trimmed(section.name), "section name empty or untrimmed", o);
        if (o.duplicates)
            for (size_t t = 0; t < s; ++t)
                Check(!NamesMatch(doc[t].name, section.name, o),
                      "two matching sections with duplicate checking", o);
        for (size_t i = 0; i < section.items.size(); ++i) {
            const ini_round_trip::Item& item = section.items[i];
            Check(!item.name.empty() && Trimmed(item.name), "item name empty or untrimmed", o);
            Check(item.quote == 0 ||
                      (item.quote == '"' && (o.readFlags & kIniReadStripDoubleQuotes)) ||
                      (item.quote == '\'' && (o.readFlags & kIniReadStripSingleQuotes)),
                  "quote field not allowed by the read flags", o);
            if (o.duplicates)
                for (size_t j = 0; j < i; ++j)
                    Check(!NamesMatch(section.items[j].name, item.name, o),
                          "two matching items with duplicate checking", o);
        }
    }
}

void CheckRoundTrip(const std::string& text, const Options& o) {
    const ini_round_trip::Outcome out = ini_round_trip::RoundTrip(text, o);
    Check(out.readResult == 0 || out.readResult == kIniErrUnicodeBOM, "unexpected read result", o);
    CheckDocument(out.first, o);
    Check(out.writeResult == 0 || out.writeResult == kIniErrNoRoomToSplit,
          "unexpected write result", o);
    if (!out.difference.empty())
        Fail("written and read back changed: " + out.difference, o);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    Options o;
    o.exactNames = selector & 1;
    o.writeFlags = kIniWriteDefaultFlags & ~kIniWriteSpacedSeparator;
    if (selector & 2)
        o.writeFlags |= kIniWriteSpacedSeparator;
    if (selector & 4)
        o.writeFlags |= kIniWriteLayoutMode;
    o.maxLineLength = (selector & 8) ? 24 + (selector >> 4) * 4 : -1;

    for (int duplicates = 0; duplicates <= 1; ++duplicates)
        for (int readFlags = 0; readFlags < 16; ++readFlags) {
            o.duplicates = duplicates;
            o.readFlags = readFlags;
            CheckRoundTrip(text, o);
        }
    return 0;
}
