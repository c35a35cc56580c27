// Fuzzes the INI reader and writer.
//
// Input: one option byte, then INI text. The text is read with every
// combination of the four read flags and both duplicate modes (the option
// byte chooses exact or case-and-white-space-blind matching, the separator
// and layout mode of the writer, and whether long values are split). Each
// document is checked on its own (names non-empty and trimmed, quote fields
// allowed by the flags, unique sections when duplicates are checked), then
// written and read again with the same options: the second document must
// equal the first, section by section and item by item.
//
// A few documents cannot come back from any text in the format, because of
// how the format itself is defined; they are skipped rather than reported
// (see Representable): a section named "(null)" that is not the implicit
// first one, unquoted values that reading could not reproduce (surrounding
// white space, enclosing quotes, an empty value without flag 1) as joining
// continuation items can produce, names with surrounding white space, equal
// item names that joining produced, and long values split into continuation
// lines whose item name holds " Line" or whose pieces' names another item of
// the section matches.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zvini/zvini.h"
#include "zvini/zviniInternal.h"

namespace {

struct Item {
    std::string name;
    std::string value;
    int quote;
};

struct Section {
    std::string name;
    std::vector<Item> items;
};

typedef std::vector<Section> Document;

struct Options {
    int readFlags;
    int duplicates;
    int exactNames;
    int writeFlags;
    int maxLineLength;
};

[[noreturn]] void Fail(const char* what, const Options& o) {
    std::fprintf(stderr,
                 "ini_fuzz: %s (read flags %d, duplicates %d, exact names %d, write flags %d, max "
                 "line %d)\n",
                 what, o.readFlags, o.duplicates, o.exactNames, o.writeFlags, o.maxLineLength);
    std::abort();
}

void Check(bool condition, const char* what, const Options& o) {
    if (!condition)
        Fail(what, o);
}

Document Snapshot(IniHandle ini) {
    Document doc;
    const int sections = zvini_ListNumItems(ini->sections);
    for (int s = 1; s <= sections; ++s) {
        IniSection* section = zvini_SectionAt(ini, s);
        Section copy;
        copy.name = section->name;
        const int items = zvini_ListNumItems(section->items);
        for (int i = 1; i <= items; ++i) {
            IniEntry* entry = zvini_EntryAt(section, i);
            copy.items.push_back(Item{entry->name, entry->value, entry->quote});
        }
        doc.push_back(copy);
    }
    return doc;
}

IniHandle NewDocument(const Options& o) {
    IniHandle ini = IniNew(0);
    if (ini == nullptr)
        std::abort();
    IniSetReadOptions(ini, o.readFlags);
    IniSetDuplicateChecking(ini, o.duplicates);
    IniSetCaseAndWhitespaceSensitiveChecking(ini, o.exactNames);
    IniSetWriteOptions(ini, o.maxLineLength, 0, o.writeFlags);
    return ini;
}

// Reads text into ini; the reader's result code.
int ReadText(IniHandle ini, const std::string& text) {
    // fmemopen refuses an empty buffer; one NUL byte is an empty line.
    std::string bytes = text.empty() ? std::string(1, '\0') : text;
    FILE* stream = fmemopen(&bytes[0], bytes.size(), "rb");
    if (stream == nullptr)
        std::abort();
    const int rc = IniReadFromFilePtr(ini, stream);
    std::fclose(stream);
    return rc;
}

int WriteText(IniHandle ini, std::string& text) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr)
        std::abort();
    const int rc = IniWrite(ini, IniFileOutputFunc, stream);
    std::fclose(stream);
    text.assign(buffer, size);
    std::free(buffer);
    return rc;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool Trimmed(const std::string& s) {
    return s.empty() || (!IsSpace(s.front()) && !IsSpace(s.back()));
}

bool NamesMatch(const std::string& a, const std::string& b, const Options& o) {
    if (o.exactNames)
        return a == b;
    return zvini_StrICmpWithoutSurrWhiteSpace(a.c_str(), b.c_str()) == 0;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EnclosedIn(const std::string& s, char quote) {
    return s.size() >= 2 && s.front() == quote && s.back() == quote;
}

bool IsSplit(const Item& item, const Options& o) {
    if (o.maxLineLength < 0)
        return false;
    const size_t separator = (o.writeFlags & kIniWriteSpacedSeparator) ? 3 : 1;
    const size_t length = item.name.size() + separator + item.value.size() + (item.quote ? 2 : 0);
    return length > static_cast<size_t>(o.maxLineLength);
}

// Invariants of any document the reader produced.
void CheckDocument(const Document& doc, const Options& o) {
    for (size_t s = 0; s < doc.size(); ++s) {
        const Section& section = doc[s];
        Check(!section.name.empty() && Trimmed(section.name), "section name empty or untrimmed", o);
        if (o.duplicates)
            for (size_t t = 0; t < s; ++t)
                Check(!NamesMatch(doc[t].name, section.name, o),
                      "two matching sections with duplicate checking", o);
        for (const Item& item : section.items) {
            Check(!item.name.empty(), "empty item name", o);
            Check(item.quote == 0 ||
                      (item.quote == '"' && (o.readFlags & kIniReadStripDoubleQuotes)) ||
                      (item.quote == '\'' && (o.readFlags & kIniReadStripSingleQuotes)),
                  "quote field not allowed by the read flags", o);
        }
    }
}

// Whether the text format can carry doc back unchanged (see the top).
bool Representable(const Document& doc, const Options& o) {
    for (size_t s = 0; s < doc.size(); ++s) {
        const Section& section = doc[s];
        if (section.name == "(null)" &&
            (s != 0 || !(o.readFlags & kIniReadColonAndImplicitSection) || section.items.empty()))
            return false;
        for (size_t i = 0; i < section.items.size(); ++i) {
            const Item& item = section.items[i];
            if (!Trimmed(item.name))
                return false;
            if (item.quote == 0) {
                if (!Trimmed(item.value))
                    return false;
                if (item.value.empty() && !(o.readFlags & kIniReadAcceptEmptyValues))
                    return false;
                if ((o.readFlags & kIniReadStripDoubleQuotes) && EnclosedIn(item.value, '"'))
                    return false;
                if ((o.readFlags & kIniReadStripSingleQuotes) && EnclosedIn(item.value, '\''))
                    return false;
            }
            if (o.duplicates)
                for (size_t j = 0; j < i; ++j)
                    if (NamesMatch(section.items[j].name, item.name, o))
                        return false;
            if (IsSplit(item, o)) {
                // A name holding " Line" is not recognised as continued.
                if (item.name.find(" Line") != std::string::npos)
                    return false;
                // With duplicate checking, an item named like one of the
                // pieces takes that piece's value.
                if (o.duplicates)
                    for (const Item& other : section.items)
                        if (&other != &item && Lower(other.name)
                                                       .compare(0, item.name.size() + 5,
                                                                Lower(item.name + " Line")) == 0)
                            return false;
            }
        }
    }
    return true;
}

bool StartsWithByteOrderMark(const std::string& text) {
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 || text.compare(0, 2, "\xFF\xFE") == 0 ||
           text.compare(0, 2, "\xFE\xFF") == 0;
}

void RoundTrip(const std::string& text, const Options& o) {
    IniHandle first = NewDocument(o);
    const int rc = ReadText(first, text);
    Check(rc == 0 || rc == kIniErrUnicodeBOM, "unexpected read result", o);
    const Document doc = Snapshot(first);
    CheckDocument(doc, o);

    std::string written;
    const int wrc = WriteText(first, written);
    IniDispose(first);
    if (wrc == kIniErrNoRoomToSplit)
        return;
    Check(wrc == 0, "unexpected write result", o);
    if (!Representable(doc, o) || StartsWithByteOrderMark(written))
        return;

    IniHandle second = NewDocument(o);
    Check(ReadText(second, written) == 0, "the written text does not read back", o);
    const Document again = Snapshot(second);
    IniDispose(second);

    Check(again.size() == doc.size(), "section count changed by writing and reading", o);
    for (size_t s = 0; s < doc.size(); ++s) {
        Check(again[s].name == doc[s].name, "section name changed by writing and reading", o);
        Check(again[s].items.size() == doc[s].items.size(),
              "item count changed by writing and reading", o);
        for (size_t i = 0; i < doc[s].items.size(); ++i) {
            const Item& a = doc[s].items[i];
            const Item& b = again[s].items[i];
            Check(a.name == b.name, "item name changed by writing and reading", o);
            Check(a.value == b.value, "item value changed by writing and reading", o);
            Check(a.quote == b.quote, "quote field changed by writing and reading", o);
        }
    }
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
            RoundTrip(text, o);
        }
    return 0;
}
