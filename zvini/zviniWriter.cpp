/*
 * The INI text writer: a document back to text in the reader's format,
 * through a line output function, to a stream or to a named file.
 *
 * A named file is by default replaced safely: the text goes to a temporary
 * file in the target's directory, is flushed to the device and renamed over
 * the target, so readers see either the old or the new text. Every failure
 * before the rename removes the temporary file and leaves the target as it
 * was; paths that could not be held in full are refused before any file is
 * touched.
 */
#include "zvini/zviniInternal.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kContinuationMarker[] = " Line";
/* " Line", four digits and the longest separator. */
static const int kContinuationReserve = 12;

/* Formats one line into a fresh buffer and hands it to output. */
static int zvini_EmitLine(IniLineOutputFunc output, FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int len = vsnprintf(NULL, 0, format, args);
  va_end(args);
  if (len < 0) return kIniErrWrite;
  char* line = (char*)malloc((size_t)len + 1);
  if (line == NULL) return kIniErrNoMemory;
  va_start(args, format);
  vsnprintf(line, (size_t)len + 1, format, args);
  va_end(args);
  int result = output(stream, line);
  free(line);
  return result;
}

/* Length of the next piece of value (of length rest) for a room of room. */
static size_t zvini_NextPieceLength(const char* value, size_t rest, size_t room, int breakChar) {
  if (breakChar == 0) return rest < room ? rest : room;
  if (rest < room) return rest;
  for (size_t i = room; i > 0; i--) {
    if ((unsigned char)value[i - 1] == (unsigned char)breakChar) return i;
  }
  return room;
}

/* Whether a piece of an unquoted value reads back as itself: reading trims
 * the white space around a value and may strip quotes that enclose it. */
static int zvini_PieceReadsBack(const char* piece, size_t length) {
  if (isspace((unsigned char)piece[0]) || isspace((unsigned char)piece[length - 1])) return 0;
  return !(length >= 2 && piece[0] == piece[length - 1] && (piece[0] == '"' || piece[0] == '\''));
}

/* Whether every piece that a split of the unquoted value into rooms of room
 * characters makes reads back as itself. */
static int zvini_SplitReadsBack(IniHandle ini, const char* value, size_t room) {
  size_t restLength = strlen(value);
  while (restLength > 0) {
    size_t piece = zvini_NextPieceLength(value, restLength, room, ini->breakChar);
    if (!zvini_PieceReadsBack(value, piece)) return 0;
    value += piece;
    restLength -= piece;
  }
  return 1;
}

/* Writes the item on one line, whatever its length. */
static int zvini_WriteWhole(const IniEntry* entry, const char* separator, IniLineOutputFunc output,
                            FILE* stream) {
  if (entry->quote != 0) {
    return zvini_EmitLine(output, stream, "%s%s%c%s%c", entry->name, separator, entry->quote,
                          entry->value, entry->quote);
  }
  return zvini_EmitLine(output, stream, "%s%s%s", entry->name, separator, entry->value);
}

/* Whether an unquoted value of length bytes reads back from one item line
 * as itself under the document's read flags. */
static int zvini_ValueReadsBack(const char* value, size_t length, int readFlags) {
  if (length == 0) return (readFlags & kIniReadAcceptEmptyValues) != 0;
  if (isspace((unsigned char)value[0]) || isspace((unsigned char)value[length - 1])) return 0;
  int enclosed = length >= 2 && value[0] == value[length - 1];
  if (enclosed && value[0] == '"' && (readFlags & kIniReadStripDoubleQuotes)) return 0;
  return !(enclosed && value[0] == '\'' && (readFlags & kIniReadStripSingleQuotes));
}

/* Whether the item next, standing right behind continuation lines,
 * would be joined into them when read: a continuation name with a number
 * other than 1 continues the run instead of starting one. */
static int zvini_ContinuesARun(const IniEntry* next) {
  if (next == NULL) return 0;
  long number = zvini_ContinuationNumber(next->name);
  return number >= 0 && number != 1;
}

/* How a value is cut into continuation pieces. Each piece after the first
 * is read as a value of its own, trimmed and unquoted, and joined to the
 * first, whose quote field the joined item keeps. A quoted item quotes
 * every piece. An unquoted value that one line cannot carry (white space
 * at an end, enclosing quotes) is guarded: its first piece is the longest
 * start that reads back unquoted (empty when it begins with white space),
 * and every further piece is quoted, so that its white space and quotes
 * survive. */
typedef struct zvini_Splitter {
  const char* value;
  size_t length;
  size_t at;   /* start of the part not yet cut */
  size_t room; /* longest piece, quotes not counted */
  int breakChar;
  int quote;      /* the item's quote, put around every piece */
  int guardQuote; /* guarded: the quote around the pieces after the first */
  int started;
} zvini_Splitter;

/* The next piece: its start, length and quote; 0 when the value is cut. */
static int zvini_NextPiece(zvini_Splitter* s, size_t* start, size_t* length, int* quote) {
  if (s->started && s->at >= s->length) return 0;
  const char* rest = s->value + s->at;
  size_t restLength = s->length - s->at;
  size_t n = 0;
  if (s->guardQuote != 0 && !s->started) {
    n = restLength < s->room ? restLength : s->room;
    while (n > 0 && !zvini_PieceReadsBack(rest, n)) n--;
    *quote = 0;
  } else if (s->guardQuote != 0) {
    n = zvini_NextPieceLength(rest, restLength, s->room - 2, s->breakChar);
    *quote = s->guardQuote;
  } else {
    n = zvini_NextPieceLength(rest, restLength, s->room, s->breakChar);
    *quote = s->quote;
  }
  s->started = 1;
  *start = s->at;
  *length = n;
  s->at += n;
  return 1;
}

/* Whether, and how, the item is cut into continuation lines: 1 (the
 * splitter is set), 0 (it is written whole, longer than the limit where it
 * is long), or -2 when a long value finds no room for a piece. A value is
 * written whole where its pieces would not come back: under a name that
 * holds " Line" (the reader takes the first " Line" for the marker), before
 * an item that reading would join into the run, or where a long unquoted
 * value's pieces would change although its one line does not. */
static int zvini_PlanSplit(IniHandle ini, const IniEntry* entry, const IniEntry* next, int tooLong,
                           zvini_Splitter* split) {
  long room = LONG_MAX / 2;
  if (ini->maxLineLength != -1) {
    room = (long)ini->maxLineLength - ((long)strlen(entry->name) + kContinuationReserve) -
           (entry->quote != 0 ? 2 : 0);
  }
  if (tooLong && room < 1) return kIniErrNoRoomToSplit;
  if (room < 1 || strstr(entry->name, kContinuationMarker) != NULL || zvini_ContinuesARun(next)) {
    return 0;
  }
  memset(split, 0, sizeof(*split));
  split->value = entry->value;
  split->length = strlen(entry->value);
  split->room = (size_t)room;
  split->breakChar = ini->breakChar;
  split->quote = entry->quote;
  if (entry->quote != 0 || zvini_ValueReadsBack(entry->value, split->length, ini->readFlags)) {
    return entry->quote != 0 || zvini_SplitReadsBack(ini, entry->value, split->room);
  }
  int flags = ini->readFlags;
  split->guardQuote = (flags & kIniReadStripDoubleQuotes)   ? '"'
                      : (flags & kIniReadStripSingleQuotes) ? '\''
                                                            : 0;
  if (split->guardQuote == 0 || room < 3) return 0;
  return !isspace((unsigned char)entry->value[0]) || (flags & kIniReadAcceptEmptyValues) != 0;
}

/* The most digits a piece number is given. */
static const int kMaxPieceDigits = 40;

/* The digits of the piece numbers: four, or more where a piece name would
 * match another item of the section, which reading with duplicate checking
 * would take for it (each item blocks one width at most). 0 when even the
 * widest numbers are taken, -12 when memory runs out. */
static int zvini_PieceNumberWidth(IniHandle ini, IniSection* section, const char* name,
                                  int pieces) {
  if (!ini->duplicateChecking) return 4;
  size_t size = strlen(name) + sizeof(kContinuationMarker) + (size_t)kMaxPieceDigits + 1;
  char* pieceName = (char*)malloc(size);
  if (pieceName == NULL) return kIniErrNoMemory;
  int width = 4;
  for (int number = 1; number <= pieces && width <= kMaxPieceDigits; number++) {
    snprintf(pieceName, size, "%s%s%0*d", name, kContinuationMarker, width % (kMaxPieceDigits + 1),
             number);
    if (zvini_FindEntry(ini, section, pieceName) != NULL) {
      width++;
      number = 0;
    }
  }
  free(pieceName);
  return width <= kMaxPieceDigits ? width : 0;
}

static int zvini_WriteContinuation(IniHandle ini, IniSection* section, const IniEntry* entry,
                                   const zvini_Splitter* plan, const char* separator,
                                   IniLineOutputFunc output, FILE* stream) {
  zvini_Splitter split = *plan;
  size_t start = 0, length = 0;
  int quote = 0, pieces = 0;
  while (zvini_NextPiece(&split, &start, &length, &quote)) pieces++;
  int width = zvini_PieceNumberWidth(ini, section, entry->name, pieces);
  if (width < 0) return width;
  if (width == 0) return zvini_WriteWhole(entry, separator, output, stream);
  split = *plan;
  for (int number = 1; zvini_NextPiece(&split, &start, &length, &quote); number++) {
    const char* piece = entry->value + start;
    int result =
        quote != 0
            ? zvini_EmitLine(output, stream, "%s%s%0*d%s%c%.*s%c", entry->name, kContinuationMarker,
                             width, number, separator, quote, (int)length, piece, quote)
            : zvini_EmitLine(output, stream, "%s%s%0*d%s%.*s", entry->name, kContinuationMarker,
                             width, number, separator, (int)length, piece);
    if (result < 0) return result;
  }
  return 0;
}

/* Writes one item; next is the item after it in the section, or null. An
 * item is written as continuation lines when it is longer than the limit,
 * and also when only continuation lines carry its value back. */
static int zvini_WriteItem(IniHandle ini, IniSection* section, const IniEntry* entry,
                           const IniEntry* next, const char* separator, IniLineOutputFunc output,
                           FILE* stream) {
  size_t valueLength = strlen(entry->value);
  size_t length = strlen(entry->name) + strlen(separator) + valueLength + (entry->quote ? 2 : 0);
  int tooLong = ini->maxLineLength != -1 && (long long)length > (long long)ini->maxLineLength;
  if (!tooLong &&
      (entry->quote != 0 || zvini_ValueReadsBack(entry->value, valueLength, ini->readFlags))) {
    return zvini_WriteWhole(entry, separator, output, stream);
  }
  zvini_Splitter split;
  int plan = zvini_PlanSplit(ini, entry, next, tooLong, &split);
  if (plan < 0) return plan;
  if (plan == 0) return zvini_WriteWhole(entry, separator, output, stream);
  return zvini_WriteContinuation(ini, section, entry, &split, separator, output, stream);
}

static int zvini_IsImplicit(const IniSection* section) {
  return strcmp(section->name, "(null)") == 0;
}

static int zvini_WriteSection(IniHandle ini, int pos, IniLineOutputFunc output, FILE* stream) {
  IniSection* section = zvini_SectionAt(ini, pos);
  int layout = (ini->writeFlags & kIniWriteLayoutMode) != 0;
  const char* separator = (ini->writeFlags & kIniWriteSpacedSeparator) ? " = " : "=";
  int result = 0;
  if (layout && pos > 1 && section->line == -1 && zvini_SectionAt(ini, pos - 1)->line >= 0) {
    if ((result = output(stream, "")) < 0) return result;
  }
  if (!zvini_IsImplicit(section)) {
    if ((result = zvini_EmitLine(output, stream, "%c%s%c", '[', section->name, ']')) < 0) {
      return result;
    }
  }
  int n = zvini_ListNumItems(section->items);
  for (int i = 1; i <= n; i++) {
    const IniEntry* next = i < n ? zvini_EntryAt(section, i + 1) : NULL;
    result =
        zvini_WriteItem(ini, section, zvini_EntryAt(section, i), next, separator, output, stream);
    if (result < 0) return result;
  }
  if (!layout || (section->line == -1 && !zvini_IsImplicit(section))) {
    if ((result = output(stream, "")) < 0) return result;
  }
  return 0;
}

int IniWrite(IniHandle ini, IniLineOutputFunc output, FILE* stream) {
  int n = zvini_ListNumItems(ini->sections);
  for (int pos = 1; pos <= n; pos++) {
    int result = zvini_WriteSection(ini, pos, output, stream);
    if (result < 0) return result;
  }
  return 0;
}

int IniFileOutputFunc(FILE* stream, const char* line) {
  if (zvini_WriteStringToFile(stream, line) < 0) return kIniErrWrite;
  return fwrite("\n", 1, 1, stream) == 1 ? 0 : kIniErrWrite;
}

int zvini_IniWriteToFileHelper(IniHandle ini, FILE* stream) {
  if ((ini->writeFlags & kIniWriteUTF8BOM) && fwrite("\xEF\xBB\xBF", 1, 3, stream) != 3) {
    return kIniErrWrite;
  }
  int result = IniWrite(ini, IniFileOutputFunc, stream);
  if (result < 0) return result;
  return fflush(stream) == 0 ? result : kIniErrWrite;
}

/* A refused truncation (no write access) is -13; a stream that cannot be
 * truncated at all, like a pipe, is -5. Linux reports a descriptor opened
 * only for reading as EINVAL where other systems say EBADF. */
static int zvini_TruncateFailure(FILE* stream) {
  int error = errno;
  if (error == EBADF || error == EACCES) return kIniErrAccess;
  int mode = fcntl(fileno(stream), F_GETFL);
  if (error == EINVAL && mode != -1 && (mode & O_ACCMODE) == O_RDONLY) return kIniErrAccess;
  return kIniErrStreamNotRewritable;
}

int IniWriteToFilePtr(IniHandle ini, FILE* stream, int keepPosition) {
  if (stream == NULL) return kIniErrInvalidArgument;
  if (ini->writeFlags & kIniWriteSafeReplace) return kIniErrStreamNotRewritable;
  if (!keepPosition) {
    if (fflush(stream) != 0) return kIniErrStreamNotRewritable;
    if (ftruncate(fileno(stream), 0) != 0) return zvini_TruncateFailure(stream);
    if (fseek(stream, 0, SEEK_SET) != 0) return kIniErrStreamNotRewritable;
  }
  return zvini_IniWriteToFileHelper(ini, stream);
}

/* Flushes to the device when asked, then closes; 0 or -28. */
static int zvini_FinishFile(FILE* file, int flushToDevice) {
  int result = 0;
  if (flushToDevice && (fflush(file) != 0 || fsync(fileno(file)) != 0)) result = kIniErrWrite;
  if (fclose(file) != 0) result = kIniErrWrite;
  return result;
}

/* Checks that the target can be created or updated, without changing it. */
static int zvini_ProbeTarget(const char* path, int exists) {
  FILE* probe = fopen(path, exists ? "r+b" : "wb");
  if (probe == NULL) return kIniErrAccess;
  fclose(probe);
  if (!exists) remove(path);
  return 0;
}

int IniWriteToFile(IniHandle ini, const char* path) {
  if (path == NULL || *path == '\0' || strlen(path) > kIniMaxWritePathLength) {
    return kIniErrInvalidArgument;
  }
  int safe = (ini->writeFlags & kIniWriteSafeReplace) != 0;
  char tempName[kIniMaxWritePathLength + 1] = "";
  struct stat old;
  int hadOld = stat(path, &old) == 0;
  FILE* file = NULL;
  if (safe) {
    int unique = (ini->writeFlags & kIniWriteUniqueTempName) != 0;
    if (!zvini_BuildTempName(path, unique, tempName, sizeof(tempName))) {
      return kIniErrInvalidArgument;
    }
    int result = zvini_ProbeTarget(path, hadOld);
    if (result < 0) return result;
    if (unique && (result = zvini_CreateUniqueTempFile(tempName, hadOld ? &old : NULL)) < 0) {
      return result;
    }
    /* Owner-only while an old file's text is replaced; its rights go on
     * just before the rename. */
    file = zvini_OpenTempForWrite(tempName, unique, hadOld ? 0600 : 0666);
    if (file == NULL && unique) remove(tempName);
  } else {
    file = fopen(path, "wb");
  }
  if (file == NULL) return kIniErrOpenForWrite;
  const char* written = safe ? tempName : path;
  int result = zvini_IniWriteToFileHelper(ini, file);
  if (result < 0) {
    fclose(file);
    remove(written);
    return result;
  }
  result = zvini_FinishFile(file, (ini->writeFlags & kIniWriteFlushToDevice) != 0);
  if (result < 0) {
    remove(written);
    return result;
  }
  if (safe) {
    /* Permissions and owner go on before the rename so that the new file
     * never shows up with other rights than the old one had. */
    if (hadOld) zvini_CopyFileAttributes(tempName, &old);
    if (rename(tempName, path) != 0) {
      remove(tempName);
      return kIniErrAccess;
    }
  }
  int64_t fileTime = ini->fileTime;
  zvini_FileModificationTime(path, &fileTime);
  zvini_RememberFile(ini, path, fileTime);
  return 0;
}

int IniIsFileNewer(IniHandle ini) {
  if (ini->fileName[0] == '\0') return kIniErrNoFileName;
  int64_t fileTime = 0;
  if (!zvini_FileModificationTime(ini->fileName, &fileTime)) return kIniErrInvalidArgument;
  return fileTime != ini->fileTime ? 1 : 0;
}
