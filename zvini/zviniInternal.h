/*
 * Internals shared by the units of the INI library; not for callers.
 */
#ifndef ZVINI_ZVINIINTERNAL_H
#define ZVINI_ZVINIINTERNAL_H

#include "zvini/zvini.h"

#include <stdint.h>
#include <sys/stat.h>

/* Lists (lists.cpp): makes room for count more items, growing the capacity
 * to at least twice what it was; 1, or 0 when memory runs out (the list is
 * unchanged). The document's own lists use it before appending so that they
 * grow in steps; the public insertion keeps its exact growth. */
int zvini_ListReserve(zvini_List list, int count);
/* The number of insertions and removals the list has seen (wrapping). */
uint32_t zvini_ListChanges(zvini_List list);

/* The name index beside a list of records (zviniIndex.cpp). Positions are
 * those of the list; pos 0 marks an empty slot. A slot stands for the
 * records whose names match one another and keeps the first of them, so
 * that a lookup reads no list storage. */
typedef struct zvini_NameIndexSlot {
  uint32_t hash;
  int32_t pos;      /* of the first record of the name */
  void* record;     /* that record: IniSection or IniEntry, both beginning with their name */
  int32_t next;     /* the position of the second, or 0: none or not known */
  uint32_t members; /* records of the name */
} zvini_NameIndexSlot;

/* The table of one matching rule. */
typedef struct zvini_NameTable {
  zvini_NameIndexSlot* slots; /* capacity slots, a power of two, or null */
  uint32_t capacity;
  int count;        /* positions indexed: 1 to count */
  uint32_t changes; /* zvini_ListChanges of the list when last in step */
  void* last;       /* the record at position count then */
  int exact;        /* the matching rule the hashes were made under */
  int valid;        /* 0: stale, rebuilt by the next lookup */
} zvini_NameTable;

typedef struct zvini_NameIndex {
  zvini_NameTable tables[2]; /* [0]: names folded, [1]: names exact */
} zvini_NameIndex;

/* Fault injection for tests: the number of index tables that may still be
 * allocated before allocation fails; -1 (the default) never fails. */
extern long zvini_gIndexTablesBeforeFailure;

void zvini_IndexInit(zvini_NameIndex* index);
void zvini_IndexFree(zvini_NameIndex* index);
void zvini_IndexInvalidate(zvini_NameIndex* index);
/* The hash of a name under a matching rule (exact or folded), keyed with a
 * secret of the process. */
uint32_t zvini_NameHash(const char* name, int exact);
/* The same for the name of length bytes at name (no terminator needed). */
uint32_t zvini_NameHashOfLength(const char* name, size_t length, int exact);
/* The position of the first record of the list whose name matches key
 * under the rule, or 0; the same result as a search from the start. The
 * record itself goes to *record when found. knownHash, when not null, is
 * zvini_NameHash of key under the rule, computed once by the caller. */
int zvini_IndexFind(zvini_NameIndex* index, zvini_List list, const char* key, int exact,
                    void** record, const uint32_t* knownHash);
/* A table of its own, beside no list: an empty one under the rule with room
 * for count records (1, or 0 when memory runs out); a record put in at pos
 * (at most count, whose name matches no record put in before); the position
 * of the record whose name matches key, or 0. */
int zvini_IndexPrepare(zvini_NameIndex* index, int count, int exact);
void zvini_IndexPut(zvini_NameIndex* index, void* record, int pos, int exact);
int zvini_IndexLookup(const zvini_NameIndex* index, const char* key, int exact, void** record);
/* After a record was appended to the list; knownHash as above, of its name
 * under the rule exact. */
void zvini_IndexAppended(zvini_NameIndex* index, zvini_List list, void* record, int exact,
                         const uint32_t* knownHash);
/* After the record named name was removed from position pos. */
void zvini_IndexRemoved(zvini_NameIndex* index, zvini_List list, const char* name, int pos);
/* Before the record at pos of the list, named oldName, takes newName. */
void zvini_IndexRenamed(zvini_NameIndex* index, zvini_List list, const char* oldName,
                        const char* newName, int pos);

/* What the library allocates for each section: the public record and the
 * index of its items. Every IniSection of a document is one of these. */
typedef struct zvini_SectionRecord {
  IniSection section;
  zvini_NameIndex itemIndex;
  int mayHoldContinuations; /* the reader added an item named "... Line<digits>" */
} zvini_SectionRecord;

zvini_NameIndex* zvini_ItemIndex(IniSection* section);
zvini_SectionRecord* zvini_SectionRecordOf(IniSection* section);

struct IniDocument {
  zvini_List sections;        /* IniSection pointers */
  IniSection* currentSection; /* tried first by IniFindSection */
  int duplicateChecking;
  int caseAndWhitespaceSensitive;
  int lineOfLastAccess;
  zvini_PI_Handle scratch; /* text of IniGetPointerToString */
  int maxLineLength;
  int breakChar;
  int writeFlags;
  int readFlags;
  int lineOfFirstUnrecognized;
  char fileName[kIniFileNameSize];
  int64_t fileTime;
  zvini_NameIndex sectionIndex; /* beside sections */
};

/* Matching of the document's current rule. */
int zvini_NamesMatch(IniHandle ini, const char* name, const char* stored);
zvini_ListCompareFunc zvini_NameCompare(IniHandle ini);

/* Record helpers; the entry/section pointers are owned by their lists. */
IniEntry* zvini_FindEntry(IniHandle ini, IniSection* section, const char* item);
/* The first item of the section matching item, or null; knownHash as for
 * zvini_IndexFind (may be null). */
IniEntry* zvini_FindEntryHashed(IniHandle ini, IniSection* section, const char* item,
                                const uint32_t* knownHash);
/* The position of the first item of the section matching item, or 0. */
int zvini_FindEntryPosition(IniHandle ini, IniSection* section, const char* item);
/* The position of the first section matching name, or 0. */
int zvini_FindSectionPosition(IniHandle ini, const char* name);
/* A new entry; its name and value as created share its allocation. */
IniEntry* zvini_NewEntry(const char* name, const char* value, int quote, int line);
/* The same from name and value already trimmed, of the given lengths. */
IniEntry* zvini_NewEntryOfLengths(const char* name, size_t nameLength, const char* value,
                                  size_t valueLength, int quote, int line);
/* Replaces the value (freeing the old one unless it is the one created
 * with the entry); the new value must come from malloc. */
void zvini_SetEntryValue(IniEntry* entry, char* value);
/* Moves the value and quote field of from into to; 1, or 0 when memory
 * runs out (nothing changed). */
int zvini_MoveEntryValue(IniEntry* to, IniEntry* from);
/* Replaces the name the same way; the caller updates the section's index. */
void zvini_SetEntryName(IniEntry* entry, char* name);
void zvini_DisposeEntry(IniEntry* entry);
IniSection* zvini_NewSection(const char* name, int line);
int zvini_AppendSection(IniHandle ini, IniSection* section); /* 1 or 0 */
/* Appends entry to the section's items; 1 or 0 (nothing changed).
 * knownHash as for zvini_IndexFind (may be null). */
int zvini_AppendEntry(IniHandle ini, IniSection* section, IniEntry* entry,
                      const uint32_t* knownHash);
/* The continuation number of an item name ("base LineN"), or -1 for a name
 * that is no continuation name. */
long zvini_ContinuationNumber(const char* name);
IniEntry* zvini_EntryAt(IniSection* section, int pos);
IniSection* zvini_SectionAt(IniHandle ini, int pos);
void zvini_RemoveAllSections(IniHandle ini);

/* Remembers path and time as the document's file; paths that do not fit are
 * rejected before any work by the callers. */
void zvini_RememberFile(IniHandle ini, const char* path, int64_t fileTime);
/* Modification time in seconds, 1 if it could be read. */
int zvini_FileModificationTime(const char* path, int64_t* fileTime);

/* File replacement (fileANSI). */
/* Builds the temporary name for path into out (size bytes); 1 or 0 if it
 * would not fit in kIniMaxWritePathLength characters. */
int zvini_BuildTempName(const char* path, int uniqueTemplate, char* out, size_t size);
/* Creates the unique temporary file from the template in name; 0 or -5003.
 * It is owner-only while an old file (old not null) is being replaced, 0644
 * otherwise. */
int zvini_CreateUniqueTempFile(char* name, const struct stat* old);
/* Opens a temporary file for writing, never through a link: one made by
 * zvini_CreateUniqueTempFile, or else a new file made with mode in place of
 * whatever is at name. Null on failure, with nothing left behind. */
FILE* zvini_OpenTempForWrite(const char* name, int alreadyCreated, mode_t mode);
/* Gives name the permission bits, owner and group of old. */
void zvini_CopyFileAttributes(const char* name, const struct stat* old);

#endif /* ZVINI_ZVINIINTERNAL_H */
