/*
 * Internals shared by the units of the INI library; not for callers.
 */
#ifndef ZVINI_ZVINIINTERNAL_H
#define ZVINI_ZVINIINTERNAL_H

#include "zvini/zvini.h"

#include <stdint.h>
#include <sys/stat.h>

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
};

/* Matching of the document's current rule. */
int zvini_NamesMatch(IniHandle ini, const char* name, const char* stored);
zvini_ListCompareFunc zvini_NameCompare(IniHandle ini);

/* Record helpers; the entry/section pointers are owned by their lists. */
IniEntry* zvini_FindEntry(IniHandle ini, IniSection* section, const char* item);
IniEntry* zvini_NewEntry(const char* name, const char* value, int quote, int line);
void zvini_DisposeEntry(IniEntry* entry);
IniSection* zvini_NewSection(const char* name, int line);
int zvini_AppendSection(IniHandle ini, IniSection* section); /* 1 or 0 */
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
