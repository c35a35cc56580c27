// The round trip of an INI text: read it into a document, write the
// document, read the written text back with the same options, and compare
// the two documents section by section and item by item (names, values and
// quote fields). Shared by the tests, which feed it random documents, and the
// fuzz target, which feeds it whatever the fuzzer makes. Only the public
// interface of the library is used.
//
// The documents that the text format cannot carry, as docs/ini.md lists
// them, are recognised and not compared (CarriedByTheFormat); every other
// difference is a fault.
#ifndef TESTS_ZVINI_INIROUNDTRIP_H
#define TESTS_ZVINI_INIROUNDTRIP_H

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zvini/zvini.h"

namespace ini_round_trip {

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

inline IniHandle NewDocument(const Options& o) {
  IniHandle ini = IniNew(0);
  if (ini == nullptr) std::abort();
  IniSetReadOptions(ini, o.readFlags);
  IniSetDuplicateChecking(ini, o.duplicates);
  IniSetCaseAndWhitespaceSensitiveChecking(ini, o.exactNames);
  IniSetWriteOptions(ini, o.maxLineLength, 0, o.writeFlags);
  return ini;
}

// The reader's result for text (any bytes).
inline int ReadText(IniHandle ini, const std::string& text) {
  // fmemopen refuses an empty buffer; one NUL byte is an empty line.
  std::string bytes = text.empty() ? std::string(1, '\0') : text;
  FILE* stream = fmemopen(&bytes[0], bytes.size(), "rb");
  if (stream == nullptr) std::abort();
  const int rc = IniReadFromFilePtr(ini, stream);
  std::fclose(stream);
  return rc;
}

// The writer's result; the text goes to *text.
inline int WriteText(IniHandle ini, std::string* text) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) std::abort();
  const int rc = IniWrite(ini, IniFileOutputFunc, stream);
  std::fclose(stream);
  text->assign(buffer, size);
  std::free(buffer);
  return rc;
}

// Every section in order, duplicates included: IniNthSectionName makes the
// n-th section current, and IniFindSection tries the current one first.
inline Document Snapshot(IniHandle ini) {
  Document doc;
  const char* name = nullptr;
  for (int s = 1; IniNthSectionName(ini, s, &name) == 1; ++s) {
    IniSection* section = IniFindSection(ini, name);
    Section copy;
    copy.name = section->name;
    const int items = zvini_ListNumItems(section->items);
    for (int i = 1; i <= items; ++i) {
      const IniEntry* entry = *(IniEntry* const*)zvini_ListGetPtrToItem(section->items, i);
      copy.items.push_back(Item{entry->name, entry->value, entry->quote});
    }
    doc.push_back(copy);
  }
  return doc;
}

inline bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

inline bool EnclosedIn(const std::string& s, char quote) {
  return s.size() >= 2 && s.front() == quote && s.back() == quote;
}

// Whether an unquoted value reads back from one item line as itself.
inline bool ReadsBackFromOneLine(const std::string& value, int readFlags) {
  if (value.empty()) return (readFlags & kIniReadAcceptEmptyValues) != 0;
  if (IsSpace(value.front()) || IsSpace(value.back())) return false;
  if ((readFlags & kIniReadStripDoubleQuotes) && EnclosedIn(value, '"')) return false;
  return !((readFlags & kIniReadStripSingleQuotes) && EnclosedIn(value, '\''));
}

// Whether a name is read as a continuation line numbered other than 1.
inline bool ContinuesARun(const std::string& name) {
  int isContinuation = 0;
  long number = 0;
  std::vector<char> base(name.size() + 1);
  AnalyzeItemName(name.c_str(), &isContinuation, &number, base.data());
  return isContinuation && number != 1;
}

inline bool StartsWithByteOrderMark(const std::string& text) {
  return text.compare(0, 3, "\xEF\xBB\xBF") == 0 || text.compare(0, 2, "\xFF\xFE") == 0 ||
         text.compare(0, 2, "\xFE\xFF") == 0;
}

// Whether the text format carries doc, written as written, back unchanged;
// false exactly for the limits that docs/ini.md states.
inline bool CarriedByTheFormat(const Document& doc, const Options& o, const std::string& written) {
  // Written text that begins like a byte-order mark loses it on reading.
  if (StartsWithByteOrderMark(written)) return false;
  for (size_t s = 0; s < doc.size(); ++s) {
    const Section& section = doc[s];
    // "(null)" is written without header: it comes back only as the first
    // section, with items, under read flag 8.
    if (section.name == "(null)" &&
        (s != 0 || !(o.readFlags & kIniReadColonAndImplicitSection) || section.items.empty()))
      return false;
    for (size_t i = 0; i < section.items.size(); ++i) {
      const Item& item = section.items[i];
      if (item.quote != 0 || ReadsBackFromOneLine(item.value, o.readFlags)) continue;
      // Only continuation lines carry such a value; none can be written
      // before an item that would join them, or without room for a
      // quoted piece.
      if (i + 1 < section.items.size() && ContinuesARun(section.items[i + 1].name)) return false;
      if (o.maxLineLength >= 0 && o.maxLineLength - static_cast<long>(item.name.size()) - 14 < 1)
        return false;
    }
  }
  return true;
}

inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The first difference between two documents, or "" when they are equal.
inline std::string Difference(const Document& a, const Document& b) {
  if (a.size() != b.size())
    return "section count " + std::to_string(a.size()) + " became " + std::to_string(b.size());
  for (size_t s = 0; s < a.size(); ++s) {
    const std::string where = "section " + Quoted(a[s].name);
    if (a[s].name != b[s].name) return where + " renamed " + Quoted(b[s].name);
    if (a[s].items.size() != b[s].items.size())
      return where + ": item count " + std::to_string(a[s].items.size()) + " became " +
             std::to_string(b[s].items.size());
    for (size_t i = 0; i < a[s].items.size(); ++i) {
      const Item& x = a[s].items[i];
      const Item& y = b[s].items[i];
      if (x.name != y.name || x.value != y.value || x.quote != y.quote)
        return where + ": item " + Quoted(x.name) + "=" + Quoted(x.value) + "|" +
               std::to_string(x.quote) + " became " + Quoted(y.name) + "=" + Quoted(y.value) + "|" +
               std::to_string(y.quote);
    }
  }
  return "";
}

struct Outcome {
  int readResult;
  Document first;       // the document read from the text
  std::string written;  // the text written from it
  int writeResult;
  bool compared;           // false: a stated limit applies or the write was refused
  std::string difference;  // "" when the document came back
};

inline Outcome RoundTrip(const std::string& text, const Options& o) {
  Outcome out;
  IniHandle first = NewDocument(o);
  out.readResult = ReadText(first, text);
  out.first = Snapshot(first);
  out.writeResult = WriteText(first, &out.written);
  IniDispose(first);
  out.compared = out.writeResult == 0 && CarriedByTheFormat(out.first, o, out.written);
  if (!out.compared) return out;
  IniHandle second = NewDocument(o);
  if (ReadText(second, out.written) != 0) {
    out.difference = "the written text does not read back";
  } else {
    out.difference = Difference(out.first, Snapshot(second));
  }
  IniDispose(second);
  return out;
}

}  // namespace ini_round_trip

#endif
