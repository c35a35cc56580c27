/*
 * INI documents: lifetime, options, lookups and structural edits.
 *
 * A document owns its section list; each section owns its item list; both
 * lists hold pointers to records allocated here. Names are matched by one of
 * two rules: exact bytes when case-and-white-space-sensitive checking is on,
 * otherwise zvini_StrICmpWithoutSurrWhiteSpace. Lookups try the current
 * section first and remember the section they found. A document is not
 * locked: one thread at a time.
 */
#include "zvini/zviniInternal.h"

#include <ctype.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

/* ---- Matching ---------------------------------------------------------- */

/* Both records begin with their name, so one pair serves sections and items. */
int IniCompareEntryToName(const void* name, const void* item) {
  // The list hands over the address of its slot, which holds a pointer to the record, hence the
  // double indirection. Reading a section record as an IniEntry works only while name stays the
  // first field of both.
  const IniEntry* entry = *(IniEntry* const*)item;
  return strcmp((const char*)name, entry->name);
}

int IniCompareIEntryToName(const void* name, const void* item) {
  const IniEntry* entry = *(IniEntry* const*)item;
  return zvini_StrICmpWithoutSurrWhiteSpace((const char*)name, entry->name);
}

// Chosen from the flag as it stands at the call, so a comparison function kept across a change of
// the option would follow the old rule.
zvini_ListCompareFunc zvini_NameCompare(IniHandle ini) {
  return ini->caseAndWhitespaceSensitive ? IniCompareEntryToName : IniCompareIEntryToName;
}

// Same two rules for two plain strings, but the result is 1 for a match, the reverse of the
// comparison functions above.
int zvini_NamesMatch(IniHandle ini, const char* name, const char* stored) {
  return ini->caseAndWhitespaceSensitive ? strcmp(name, stored) == 0
                                         : zvini_StrICmpWithoutSurrWhiteSpace(name, stored) == 0;
}

/* ---- Records ----------------------------------------------------------- */

/* An entry is one allocation: the record, then its name and value as they
 * were created. A later value or name (a duplicate read, a store, joining
 * continuation items) is a block of its own, freed when it is replaced. */
static char* zvini_InlineName(IniEntry* entry) { return (char*)(entry + 1); }

/* The bytes created with the entry are never changed in place, except that
 * quotes are removed from the value, which keeps its start. A caller may put
 * an entry of its own making into a section's list (a record with separate
 * name and value blocks): the search for the inline bytes stays within the
 * entry's own block, and finding none means the value is a block of its own. */
static char* zvini_InlineValue(IniEntry* entry) {
  // Needs the start of a malloc block. The usable size may exceed what was asked for, so it is
  // only an upper bound for the search, not the end of the value.
  size_t room = malloc_usable_size(entry);
  if (room <= sizeof(IniEntry)) return NULL;
  room -= sizeof(IniEntry);
  char* name = zvini_InlineName(entry);
  size_t length = strnlen(name, room);
  // The value starts right behind the name's terminator: for an inline name "key" that is 4 bytes
  // past the name's start. The inline name is searched, not entry->name, so the result stays the
  // same after a rename.
  return length + 1 < room ? name + length + 1 : NULL;
}

/* The part of s without surrounding white space: its start and length. */
static const char* zvini_Trimmed(const char* s, size_t* length) {
  // s must not be null: zvini_SkipWhiteSpace would pass the null on to strlen. Nothing is copied,
  // so the result lives only as long as s.
  const char* start = zvini_SkipWhiteSpace(s);
  size_t len = strlen(start);
  while (len > 0 && isspace((unsigned char)start[len - 1])) len--;
  *length = len;
  return start;
}

// The texts need no terminators of their own; the 2 extra bytes hold both. Name "a" with value
// "bc" takes 1 + 2 + 2 = 5 bytes behind the record. The name must not contain a zero byte, because
// zvini_InlineValue finds the value by the first one.
IniEntry* zvini_NewEntryOfLengths(const char* name, size_t nameLength, const char* value,
                                  size_t valueLength, int quote, int line) {
  IniEntry* entry = (IniEntry*)malloc(sizeof(IniEntry) + nameLength + valueLength + 2);
  if (entry == NULL) return NULL;
  entry->name = zvini_InlineName(entry);
  memcpy(entry->name, name, nameLength);
  entry->name[nameLength] = '\0';
  entry->value = entry->name + nameLength + 1;
  memcpy(entry->value, value, valueLength);
  entry->value[valueLength] = '\0';
  entry->quote = quote;
  entry->line = line;
  return entry;
}

// Trims both texts before they are stored; a null value is stored as an empty string. Returns null
// when memory runs out.
IniEntry* zvini_NewEntry(const char* name, const char* value, int quote, int line) {
  size_t nameLength = 0, valueLength = 0;
  const char* nameStart = zvini_Trimmed(name, &nameLength);
  const char* valueStart = zvini_Trimmed(value != NULL ? value : "", &valueLength);
  return zvini_NewEntryOfLengths(nameStart, nameLength, valueStart, valueLength, quote, line);
}

// Takes ownership of value, which must be null, the entry's inline value or a malloc block. The
// old separate block is freed first, so value must not be that same block, and any text built from
// the old value must be finished before the call.
void zvini_SetEntryValue(IniEntry* entry, char* value) {
  if (entry->value != zvini_InlineValue(entry)) free(entry->value);
  entry->value = value;
}

// An inline value is part of from's allocation and cannot change owner, so it is duplicated; a
// separate block is simply handed over. If the copy fails, 0 is returned and both entries are as
// before.
int zvini_MoveEntryValue(IniEntry* to, IniEntry* from) {
  char* value = from->value;
  if (value == zvini_InlineValue(from)) {
    value = zvini_StrDup(value);
    if (value == NULL) return 0;
  } else {
    // Points from back at its inline bytes, or at null if it has none, so that the block now owned
    // by to is not freed a second time with from.
    from->value = zvini_InlineValue(from);
  }
  zvini_SetEntryValue(to, value);
  to->quote = from->quote;
  return 1;
}

// Takes ownership of name, under the same terms as zvini_SetEntryValue. The inline bytes remain in
// place after a rename, and zvini_InlineValue depends on them.
void zvini_SetEntryName(IniEntry* entry, char* name) {
  if (entry->name != zvini_InlineName(entry)) free(entry->name);
  entry->name = name;
}

// Name and value must be released before the entry, since telling inline text from separate blocks
// reads the entry's own allocation.
void zvini_DisposeEntry(IniEntry* entry) {
  if (entry == NULL) return;
  zvini_SetEntryName(entry, NULL);
  zvini_SetEntryValue(entry, NULL);
  free(entry);
}

// Valid only for sections made by zvini_NewSection. The cast, like the free(section) in
// IniDisposeSection, relies on section being the first member of the larger record.
zvini_SectionRecord* zvini_SectionRecordOf(IniSection* section) {
  return (zvini_SectionRecord*)section;
}

zvini_NameIndex* zvini_ItemIndex(IniSection* section) {
  return &zvini_SectionRecordOf(section)->itemIndex;
}

IniSection* zvini_NewSection(const char* name, int line) {
  zvini_SectionRecord* record = (zvini_SectionRecord*)calloc(1, sizeof(zvini_SectionRecord));
  if (record == NULL) return NULL;
  IniSection* section = &record->section;
  zvini_IndexInit(&record->itemIndex);
  section->name = zvini_StrDupWithoutSurrWhiteSpace(name);
  section->items = zvini_ListCreate((int)sizeof(IniEntry*));
  // The record came zeroed and its index is already initialised, so IniDisposeSection can take it
  // half built. A null name also ends here, because its copy is null.
  if (section->name == NULL || section->items == NULL) {
    IniDisposeSection(section);
    return NULL;
  }
  section->line = line;
  return section;
}

// Entries go before the list, which holds only pointers to them. The document is not told: the
// caller must take the section out of ini->sections and clear currentSection if it points here.
void IniDisposeSection(IniSection* section) {
  if (section == NULL) return;
  int n = zvini_ListNumItems(section->items);
  for (int pos = 1; pos <= n; pos++) zvini_DisposeEntry(zvini_EntryAt(section, pos));
  zvini_ListDispose(section->items);
  zvini_IndexFree(zvini_ItemIndex(section));
  free(section->name);
  free(section);
}

// Reserving first makes the capacity go 4, 8, 16 and so on, where the insertion alone would
// reallocate for each new record. On 0 the section still belongs to the caller.
int zvini_AppendSection(IniHandle ini, IniSection* section) {
  if (!zvini_ListReserve(ini->sections, 1)) return 0;
  if (!zvini_ListInsertItem(ini->sections, &section, 0)) return 0;
  zvini_IndexAppended(&ini->sectionIndex, ini->sections, section, ini->caseAndWhitespaceSensitive,
                      NULL);
  return 1;
}

// The index is told only after the list holds the entry. knownHash spares hashing the name again
// and may be null. On 0 the caller keeps the entry.
int zvini_AppendEntry(IniHandle ini, IniSection* section, IniEntry* entry,
                      const uint32_t* knownHash) {
  if (!zvini_ListReserve(section->items, 1)) return 0;
  if (!zvini_ListInsertItem(section->items, &entry, 0)) return 0;
  zvini_IndexAppended(zvini_ItemIndex(section), section->items, entry,
                      ini->caseAndWhitespaceSensitive, knownHash);
  return 1;
}

// Follows the list's position rules: 0 gives the last entry and -1 the first, so a caller with an
// unchecked number must test it beforehand. An empty section gives null.
IniEntry* zvini_EntryAt(IniSection* section, int pos) {
  IniEntry** slot = (IniEntry**)zvini_ListGetPtrToItem(section->items, pos);
  return slot != NULL ? *slot : NULL;
}

IniSection* zvini_SectionAt(IniHandle ini, int pos) {
  IniSection** slot = (IniSection**)zvini_ListGetPtrToItem(ini->sections, pos);
  return slot != NULL ? *slot : NULL;
}

int zvini_FindEntryPosition(IniHandle ini, IniSection* section, const char* item) {
  void* entry = NULL;
  if (section == NULL || item == NULL) return 0;
  return zvini_IndexFind(zvini_ItemIndex(section), section->items, item,
                         ini->caseAndWhitespaceSensitive, &entry, NULL);
}

IniEntry* zvini_FindEntryHashed(IniHandle ini, IniSection* section, const char* item,
                                const uint32_t* knownHash) {
  void* entry = NULL;
  if (section == NULL || item == NULL) return NULL;
  int pos = zvini_IndexFind(zvini_ItemIndex(section), section->items, item,
                            ini->caseAndWhitespaceSensitive, &entry, knownHash);
  return pos > 0 ? (IniEntry*)entry : NULL;
}

IniEntry* zvini_FindEntry(IniHandle ini, IniSection* section, const char* item) {
  return zvini_FindEntryHashed(ini, section, item, NULL);
}

int zvini_FindSectionPosition(IniHandle ini, const char* name) {
  void* section = NULL;
  return zvini_IndexFind(&ini->sectionIndex, ini->sections, name, ini->caseAndWhitespaceSensitive,
                         &section, NULL);
}

/* The first section matching name, or null; the current section is not
 * consulted. */
static IniSection* zvini_FindSectionRecord(IniHandle ini, const char* name) {
  void* section = NULL;
  int pos = zvini_IndexFind(&ini->sectionIndex, ini->sections, name,
                            ini->caseAndWhitespaceSensitive, &section, NULL);
  return pos > 0 ? (IniSection*)section : NULL;
}

// The list itself is kept, with its capacity, for reuse. currentSection must be cleared because
// its record has just been freed.
void zvini_RemoveAllSections(IniHandle ini) {
  int n = zvini_ListNumItems(ini->sections);
  for (int pos = 1; pos <= n; pos++) IniDisposeSection(zvini_SectionAt(ini, pos));
  if (n > 0) zvini_ListRemoveItems(ini->sections, NULL, 1, n);
  zvini_IndexFree(&ini->sectionIndex);
  ini->currentSection = NULL;
}

// A path too long for the field is cut. A null path leaves the old name but still sets the time.
// path may be ini->fileName itself, as the copy allows overlap.
void zvini_RememberFile(IniHandle ini, const char* path, int64_t fileTime) {
  zvini_StringCopyMax(ini->fileName, path, sizeof(ini->fileName));
  ini->fileTime = fileTime;
}

// On 0, *fileTime is left untouched. The time counts whole seconds, so two changes within one
// second look alike.
int zvini_FileModificationTime(const char* path, int64_t* fileTime) {
  struct stat st;
  if (path == NULL || *path == '\0' || stat(path, &st) != 0) return 0;
  *fileTime = (int64_t)st.st_mtime;
  return 1;
}

/* ---- Lifetime and options ---------------------------------------------- */

IniHandle IniNew(int reserved) {
  if (reserved != 0) return NULL;
  IniHandle ini = (IniHandle)calloc(1, sizeof(struct IniDocument));
  if (ini == NULL) return NULL;
  ini->duplicateChecking = 1;
  ini->caseAndWhitespaceSensitive = 0;
  ini->lineOfLastAccess = -1;
  ini->lineOfFirstUnrecognized = -1;
  zvini_IndexInit(&ini->sectionIndex);
  ini->sections = zvini_ListCreate((int)sizeof(IniSection*));
  ini->scratch = zvini_PI_NewHandle(256);
  // The zeroed document lets IniDispose tell which parts were made, so one failure path serves
  // both allocations.
  if (ini->sections == NULL || ini->scratch == NULL) {
    IniDispose(ini);
    return NULL;
  }
  ini->maxLineLength = 80;
  ini->breakChar = 0;
  ini->writeFlags = kIniWriteDefaultFlags;
  ini->readFlags = kIniReadDefaultFlags;
  return ini;
}

void IniDispose(IniHandle ini) {
  if (ini == NULL) return;
  if (ini->sections != NULL) zvini_RemoveAllSections(ini);
  zvini_ListDispose(ini->sections);
  zvini_IndexFree(&ini->sectionIndex);
  zvini_PI_DisposeHandle(ini->scratch);
  free(ini);
}

int IniSetDuplicateChecking(IniHandle ini, int on) {
  int previous = ini->duplicateChecking;
  ini->duplicateChecking = on;
  return previous;
}

// Stored names are not touched; the flag is passed along with each lookup, so the new rule applies
// from the next one.
int IniSetCaseAndWhitespaceSensitiveChecking(IniHandle ini, int on) {
  int previous = ini->caseAndWhitespaceSensitive;
  ini->caseAndWhitespaceSensitive = on;
  return previous;
}

int IniSetWriteOptions(IniHandle ini, int maxLineLength, int breakChar, int flags) {
  // The cast folds both bounds into one test: -1 becomes a huge unsigned number and fails like
  // 128. On failure no option changes.
  if ((unsigned int)breakChar > 127) return kIniErrInvalidInt;
  ini->maxLineLength = maxLineLength;
  ini->breakChar = breakChar;
  ini->writeFlags = flags;
  return 1;
}

int IniSetReadOptions(IniHandle ini, int flags) {
  ini->readFlags = flags;
  return 1;
}

/* ---- Lookups ----------------------------------------------------------- */

IniSection* IniFindSection(IniHandle ini, const char* section) {
  if (section == NULL) return NULL;
  // With two sections of one name the current one wins, even if the other comes first. After
  // IniNthSectionName has selected the second, looking up that name returns the second again.
  if (ini->currentSection != NULL && zvini_NamesMatch(ini, section, ini->currentSection->name)) {
    return ini->currentSection;
  }
  IniSection* found = zvini_FindSectionRecord(ini, section);
  if (found == NULL) return NULL;
  ini->currentSection = found;
  return found;
}

int IniSectionExists(IniHandle ini, const char* section) {
  return IniFindSection(ini, section) != NULL ? 1 : 0;
}

int IniItemExists(IniHandle ini, const char* section, const char* item) {
  // A missing section passes through as null, which zvini_FindEntry answers with null. The
  // last-access line changes only on a hit.
  IniEntry* entry = zvini_FindEntry(ini, IniFindSection(ini, section), item);
  if (entry == NULL) return 0;
  ini->lineOfLastAccess = entry->line;
  return 1;
}

int IniNumberOfSections(IniHandle ini) { return zvini_ListNumItems(ini->sections); }

// Also makes the section current, which steers later lookups by name. The returned pointer is the
// document's own and goes stale when the section is renamed or removed.
int IniNthSectionName(IniHandle ini, int n, const char** name) {
  if (n < 1 || n > IniNumberOfSections(ini)) return 0;
  IniSection* section = zvini_SectionAt(ini, n);
  ini->currentSection = section;
  if (name != NULL) *name = section->name;
  return 1;
}

int IniNumberOfItems(IniHandle ini, const char* section) {
  IniSection* found = IniFindSection(ini, section);
  return found != NULL ? zvini_ListNumItems(found->items) : 0;
}

/* The n-th entry of a section, or null for a missing section or bad n. */
static IniEntry* zvini_NthEntry(IniHandle ini, const char* section, int n) {
  // n is checked here because zvini_EntryAt would take 0 as the last entry and -1 as the first.
  IniSection* found = IniFindSection(ini, section);
  if (found == NULL || n < 1 || n > zvini_ListNumItems(found->items)) return NULL;
  return zvini_EntryAt(found, n);
}

int IniNthItemName(IniHandle ini, const char* section, int n, const char** name) {
  IniEntry* entry = zvini_NthEntry(ini, section, n);
  if (entry == NULL) return 0;
  if (name != NULL) *name = entry->name;
  return 1;
}

// Hands out the stored text, not a copy; it must not be used after the value is replaced or the
// item removed.
int IniNthItemPointerToString(IniHandle ini, const char* section, int n, const char** value) {
  IniEntry* entry = zvini_NthEntry(ini, section, n);
  if (entry == NULL) return 0;
  if (value != NULL) *value = entry->value;
  return 1;
}

int IniLineOfLastAccess(IniHandle ini) { return ini->lineOfLastAccess; }

int IniLineOfFirstUnrecognizedLine(IniHandle ini) { return ini->lineOfFirstUnrecognized; }

int IniLineOfSection(IniHandle ini, const char* section) {
  IniSection* found = IniFindSection(ini, section);
  return found != NULL ? found->line : -1;
}

// Unlike IniItemExists, this leaves the last-access line alone.
int IniLineOfItem(IniHandle ini, const char* section, const char* item) {
  IniEntry* entry = zvini_FindEntry(ini, IniFindSection(ini, section), item);
  return entry != NULL ? entry->line : -1;
}

/* ---- Edits ------------------------------------------------------------- */

/* The position of a section record in the document, or 0. */
static int zvini_PositionOfSection(IniHandle ini, IniSection* section) {
  int pos = zvini_FindSectionPosition(ini, section->name);
  if (pos > 0 && zvini_SectionAt(ini, pos) == section) return pos;
  /* Another section of the same name comes first (duplicates, or a name
   * that matches only one way): find the record itself. */
  int n = zvini_ListNumItems(ini->sections);
  // Compares record addresses, not names, so duplicates cannot be confused.
  for (pos = 1; pos <= n; pos++) {
    if (zvini_SectionAt(ini, pos) == section) return pos;
  }
  return 0;
}

int IniRenameSection(IniHandle ini, const char* section, const char* newName) {
  IniSection* found = IniFindSection(ini, section);
  if (found == NULL) return 0;
  // Copied before anything changes, so a failure leaves the document as it was, and newName may
  // even be the section's present name. A null newName also yields kIniErrNoMemory.
  char* name = zvini_StrDupWithoutSurrWhiteSpace(newName);
  if (name == NULL) return kIniErrNoMemory;
  int pos = zvini_PositionOfSection(ini, found);
  if (pos > 0) {
    // The index needs the old name as well as the new one, so this must come before found->name is
    // freed.
    zvini_IndexRenamed(&ini->sectionIndex, ini->sections, found->name, name, pos);
  } else {
    zvini_IndexInvalidate(&ini->sectionIndex);
  }
  free(found->name);
  found->name = name;
  return 1;
}

int IniRemoveSection(IniHandle ini, const char* section) {
  if (ini == NULL || section == NULL) return 0;
  // Searches by position without consulting the current section, so among duplicates the first is
  // removed, not the current one.
  int pos = zvini_FindSectionPosition(ini, section);
  if (pos == 0) return 0;
  IniSection* found = NULL;
  // The list copies the pointer into found before closing the gap, which leaves this function as
  // the record's owner.
  zvini_ListRemoveItem(ini->sections, &found, pos);
  // Must follow the removal from the list and precede the disposal, since found->name is still
  // read here.
  zvini_IndexRemoved(&ini->sectionIndex, ini->sections, found->name, pos);
  if (ini->currentSection == found) ini->currentSection = NULL;
  IniDisposeSection(found);
  return 1;
}

int IniRemoveItem(IniHandle ini, const char* section, const char* item) {
  IniSection* found = IniFindSection(ini, section);
  if (found == NULL || item == NULL) return 0;
  int pos = zvini_FindEntryPosition(ini, found, item);
  if (pos == 0) return 0;
  IniEntry* entry = NULL;
  zvini_ListRemoveItem(found->items, &entry, pos);
  // Same order as for sections: entry->name is read here, so the entry may be freed only
  // afterwards.
  zvini_IndexRemoved(zvini_ItemIndex(found), found->items, entry->name, pos);
  zvini_DisposeEntry(entry);
  return 1;
}
