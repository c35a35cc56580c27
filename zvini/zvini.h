/*
 * zvini: the INI-file library.
 *
 * A procedural interface over opaque documents. A document (IniHandle) owns
 * an ordered list of sections, each with an ordered list of items; it is
 * created by IniNew, filled by IniRead... or IniPut..., written by
 * IniWrite..., and freed by IniDispose. Every string and record in it belongs
 * to the document; pointers to names, values and records stay valid until
 * that object changes or the document is disposed. The text that
 * IniGetPointerToString hands out is not part of an object: it lives in the
 * document's one scratch buffer and stays valid only until the next
 * IniGetPointerToString, IniGetStringCopy or IniGetStringIntoBuffer on the
 * same document (whatever item it asks for) or IniDispose.
 * Copies handed to a caller are released with free().
 *
 * Results: 1 is success or found, 0 is not found or nothing done (and the
 * success of whole-document reads and writes), negative values are the error
 * codes below. A caller that needs a value accepts only 1.
 *
 * Threads: one thread at a time per document; distinct documents may be used
 * concurrently. The only process-wide state is gListMemBlockCompareSize,
 * which list searches with the default comparison set.
 */
#ifndef ZVINI_ZVINI_H
#define ZVINI_ZVINI_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* ---- Result codes ------------------------------------------------------ */

enum {
  kIniErrSeek = -1,          /* the input stream cannot be positioned */
  kIniErrNoRoomToSplit = -2, /* max line length leaves no room to split */
  kIniErrUnicodeBOM = -3,    /* UTF-16 or UTF-32 byte-order mark */
  kIniErrNoFileName = -4,    /* no file name is remembered */
  kIniErrStreamNotRewritable = -5,
  kIniErrEmptyName = -6,
  kIniErrNoMemory = -12,
  kIniErrAccess = -13,          /* the file cannot be written or replaced */
  kIniErrInvalidArgument = -22, /* missing/too long path, stream, no file */
  kIniErrWrite = -28,
  kIniErrOpenForRead = -5001,
  kIniErrRead = -5002,
  kIniErrCreateTemp = -5003,
  kIniErrOpenForWrite = -5004,
  kIniErrInvalidInt = -5021, /* also: invalid write option */
  kIniErrInvalidUInt = -5022,
  kIniErrInvalidDouble = -5023,
  kIniErrInvalidBoolean = -5024
};

/* Write flags (bits). */
enum {
  kIniWriteUTF8BOM = 1,
  kIniWriteSafeReplace = 2,
  kIniWriteUniqueTempName = 4,
  kIniWriteSpacedSeparator = 8,
  kIniWriteLayoutMode = 16,
  kIniWriteFlushToDevice = 32,
  kIniWriteDefaultFlags = 46
};

/* Read flags (bits). */
enum {
  kIniReadAcceptEmptyValues = 1,
  kIniReadStripDoubleQuotes = 2,
  kIniReadStripSingleQuotes = 4,
  kIniReadColonAndImplicitSection = 8,
  kIniReadDefaultFlags = 2
};

/* Size of the document's file name field, terminator included. */
#define kIniFileNameSize 260
/* Longest path (and temporary name) the file writer accepts. */
#define kIniMaxWritePathLength 255
/* Size of the raw buffer of the stream line reader. */
#define kIniLineFileBufferSize 2084

/* ---- Toolbox: strings -------------------------------------------------- */

/* White space and case follow isspace/toupper of the byte as unsigned char
 * in the default C locale. New strings are released with free(). */
char* zvini_StrDup(const char* s);                                    /* copy or null */
char* zvini_StrDupWithoutSurrWhiteSpace(const char* s);               /* trimmed copy or null */
void zvini_StringCopyMax(char* dst, const char* src, size_t max);     /* <= max-1 chars */
const char* zvini_SkipWhiteSpace(const char* s);                      /* null for null */
int zvini_HasNonWhiteSpace(const char* s);                            /* 1 or 0 */
int zvini_StrICmpWithoutSurrWhiteSpace(const char* a, const char* b); /* -1,0,1 */
int zvini_WriteStringToFile(FILE* f, const char* s);                  /* 0 or -28 */

/* ---- Toolbox: handles -------------------------------------------------- */

/* A resizable block; bytes it gains are zero. */
typedef struct zvini_PI_HandleRecord {
  void* data; /* may be null when size is 0 */
  size_t size;
} zvini_PI_HandleRecord;
typedef zvini_PI_HandleRecord* zvini_PI_Handle;

zvini_PI_Handle zvini_PI_NewHandle(size_t size); /* handle or null */
void zvini_PI_DisposeHandle(zvini_PI_Handle h);
size_t zvini_PI_GetHandleSize(zvini_PI_Handle h);
int zvini_PI_SetHandleSize(zvini_PI_Handle h, size_t size); /* 1, or 0 unchanged */

/* ---- Toolbox: numbers -------------------------------------------------- */

/* Strict decimal: optional white space, one sign, digits, trailing white
 * space; magnitude at most 4294967295. 1 or 0; *value only on success. */
int ConvertNumStrToUint(const char* s, unsigned long* value, int* negative);
int zvini_StrToInt(const char* s, int* out);           /* 1 or 0 */
int zvini_StrToUInt(const char* s, unsigned int* out); /* 1 or 0; no '-' */

/* ---- Toolbox: lists of fixed-size items -------------------------------- */

/* Positions are 1-based; -1 means the first item and 0 the last (when
 * inserting: before the first, after the last). */
typedef zvini_PI_Handle zvini_List;
/* Returns 0 when the item (second argument) matches the key (first). */
typedef int (*zvini_ListCompareFunc)(const void* key, const void* item);

extern long gListMemBlockCompareSize;
int ListMemBlockCompare(const void* a, const void* b);

zvini_List zvini_ListCreate(int itemSize); /* list or null */
void zvini_ListDispose(zvini_List list);
int zvini_ListNumItems(zvini_List list);                              /* 0 for null */
int zvini_ListInsertItem(zvini_List list, const void* item, int pos); /* 1 or 0 */
int zvini_ListInsertItems(zvini_List list, const void* items, int pos, int count);
void zvini_ListGetItem(zvini_List list, void* out, int pos);
void zvini_ListGetItems(zvini_List list, void* out, int pos, int count);
void zvini_ListRemoveItem(zvini_List list, void* out, int pos);
void zvini_ListRemoveItems(zvini_List list, void* out, int pos, int count);
void* zvini_ListGetPtrToItem(zvini_List list, int pos); /* valid until change */
int zvini_ListFindItem(zvini_List list, const void* key, int startPos,
                       zvini_ListCompareFunc compare); /* position or 0 */

/* ---- Document model ---------------------------------------------------- */

typedef struct IniEntry {
  char* name;  /* without surrounding white space */
  char* value; /* stored text: trimmed, unquoted, escapes unresolved */
  int line;    /* line in the text last read; -1 when created in memory */
  int quote;   /* 0, 34 (") or 39 (') */
} IniEntry;

typedef struct IniSection {
  char* name;       /* without surrounding white space */
  zvini_List items; /* IniEntry pointers */
  int line;         /* header line; -1 in memory or implicit */
} IniSection;

typedef struct IniDocument* IniHandle;

IniHandle IniNew(int reserved); /* reserved must be 0; null on failure */
void IniDispose(IniHandle ini);

int IniSetDuplicateChecking(IniHandle ini, int on);                                 /* previous */
int IniSetCaseAndWhitespaceSensitiveChecking(IniHandle ini, int on);                /* previous */
int IniSetWriteOptions(IniHandle ini, int maxLineLength, int breakChar, int flags); /* 1 or -5021 */
int IniSetReadOptions(IniHandle ini, int flags);                                    /* 1 */

IniSection* IniFindSection(IniHandle ini, const char* section);          /* or null */
int IniSectionExists(IniHandle ini, const char* section);                /* 1 or 0 */
int IniItemExists(IniHandle ini, const char* section, const char* item); /* 1/0 */
int IniNumberOfSections(IniHandle ini);
int IniNthSectionName(IniHandle ini, int n, const char** name); /* 1 or 0 */
int IniNumberOfItems(IniHandle ini, const char* section);
int IniNthItemName(IniHandle ini, const char* section, int n, const char** name); /* 1 or 0 */
int IniNthItemPointerToString(IniHandle ini, const char* section, int n,
                              const char** value); /* 1 or 0 */
int IniLineOfLastAccess(IniHandle ini);
int IniLineOfFirstUnrecognizedLine(IniHandle ini);
int IniLineOfSection(IniHandle ini, const char* section);                /* or -1 */
int IniLineOfItem(IniHandle ini, const char* section, const char* item); /* or -1 */

int IniRenameSection(IniHandle ini, const char* section, const char* newName); /* 1, 0, -12 */
int IniRemoveSection(IniHandle ini, const char* section);                      /* 1 or 0 */
void IniDisposeSection(IniSection* section);
int IniRemoveItem(IniHandle ini, const char* section, const char* item); /* 1/0 */

/* List comparisons: key is a name, item points to a record pointer. */
int IniCompareEntryToName(const void* name, const void* item);
int IniCompareIEntryToName(const void* name, const void* item);
#define IniCompareSectionToName IniCompareEntryToName
#define IniCompareISectionToName IniCompareIEntryToName

/* ---- Reader ------------------------------------------------------------ */

/* Stores at most maxLength bytes of the next line plus a NUL into buffer;
 * sets *lineComplete when the line is finished, *endOfInput when the input
 * ended before a new line; returns 0 or a negative code. */
typedef int (*IniLineInputFunc)(void* context, char* buffer, int maxLength, int* endOfInput,
                                int* lineComplete, int* lineNumber);
typedef int (*IniLineFileReadFunc)(FILE* stream, int size, int* count, char* buffer);

typedef struct IniLineFileContext {
  FILE* stream;
  IniLineFileReadFunc read;
  char buffer[kIniLineFileBufferSize];
  int bytesRemaining;
  char* cursor;
  int lineCounter;
  int rememberedTerminator;
  int inMidLine;
} IniLineFileContext;

int IniReadFromFile(IniHandle ini, const char* path); /* 0, -1, -3, -12, -22, -5001, -5002 */
int IniReadFromFilePtr(IniHandle ini, FILE* stream);  /* 0, -1, -3, -12, -22, -5002 */
int IniRead(IniHandle ini, IniLineInputFunc input, void* context); /* 0 or negative */
int IniLineFileInputFunction(void* context, char* buffer, int maxLength, int* endOfInput,
                             int* lineComplete, int* lineNumber);           /* 0 or -5002 */
int LineFileReadFromFile(FILE* stream, int size, int* count, char* buffer); /* 0/-5002 */
int zvini_IniReadFromFileHelper(IniHandle ini, FILE* stream);
void IniNewEntryHandleQuotes(IniEntry* entry, int readFlags);
void AnalyzeItemName(const char* name, int* isContinuation, long* number, char* baseName);

/* ---- Typed access ------------------------------------------------------ */

int IniPut(IniHandle ini, const char* section, const char* item, const char* value,
           int quote); /* 1, 0, -6, -12 */
int IniPutInt(IniHandle ini, const char* section, const char* item, int value);
int IniPutUInt(IniHandle ini, const char* section, const char* item, unsigned int value);
int IniPutDouble(IniHandle ini, const char* section, const char* item, double value);
int IniPutBoolean(IniHandle ini, const char* section, const char* item, int value);
int IniPutStringWithOptions(IniHandle ini, const char* section, const char* item, const char* value,
                            int quote, int escape);
int IniPutString(IniHandle ini, const char* section, const char* item, const char* value);
int IniPutRawString(IniHandle ini, const char* section, const char* item, const char* value);

/* *text is the document's scratch buffer: valid until the next call that
 * resolves a value into it (see the top). */
int IniGetPointerToString(IniHandle ini, const char* section, const char* item,
                          const char** text); /* 1, 0, -12 */
int IniGetPointerToRawString(IniHandle ini, const char* section, const char* item,
                             const char** text); /* 1 or 0 */
int IniGetStringCopy(IniHandle ini, const char* section, const char* item,
                     char** text); /* 1, 0, -12 */
int IniGetRawStringCopy(IniHandle ini, const char* section, const char* item,
                        char** text); /* 1, 0, -12 */
int IniGetStringIntoBuffer(IniHandle ini, const char* section, const char* item, char* buffer,
                           size_t size); /* 1, 0, -12 */
int IniGetRawStringIntoBuffer(IniHandle ini, const char* section, const char* item, char* buffer,
                              size_t size);                                      /* 1 or 0 */
int IniGetInt(IniHandle ini, const char* section, const char* item, int* value); /* 1, 0, -5021 */
int IniGetUInt(IniHandle ini, const char* section, const char* item,
               unsigned int* value); /* 1, 0, -5022 */
int IniGetDouble(IniHandle ini, const char* section, const char* item,
                 double* value); /* 1, 0, -5023 */
int IniGetBoolean(IniHandle ini, const char* section, const char* item,
                  int* value); /* 1, 0, -5024 */

/* ---- Writer ------------------------------------------------------------ */

/* Writes one line (without line end) followed by a line end; 0 or negative. */
typedef int (*IniLineOutputFunc)(FILE* stream, const char* line);

int IniWrite(IniHandle ini, IniLineOutputFunc output, FILE* stream); /* 0, -2, -12, -28 */
int IniFileOutputFunc(FILE* stream, const char* line);               /* 0 or -28 */
int zvini_IniWriteToFileHelper(IniHandle ini, FILE* stream);         /* 0 or negative */
/* 0, -2, -5, -12, -13, -22, -28; the stream stays open, no name is kept. */
int IniWriteToFilePtr(IniHandle ini, FILE* stream, int keepPosition);
/* 0, -2, -12, -13, -22, -28, -5003, -5004; remembers path on success. */
int IniWriteToFile(IniHandle ini, const char* path);
int IniIsFileNewer(IniHandle ini);              /* 1, 0, -4, -22 */
int zvini_RemoveFileIfExists(const char* path); /* 0 or -1 */

#endif /* ZVINI_ZVINI_H */
