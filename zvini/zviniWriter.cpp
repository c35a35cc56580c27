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

/* Whether the item next, standing right behind continuation lines,
 * would be joined into them when read: a continuation name with a number
 * other than 1 continues the run instead of starting one. */
static int zvini_ContinuesARun(const IniEntry* next) {
  if (next == NULL) return 0;
  long number = zvini_ContinuationNumber(next->name);
  return number >= 0 && number != 1;
}

/* A long value is written as continuation lines. Quoted pieces keep their
 * text; it is written whole on one line instead, longer than the limit,
 * where a split would not read back as the same document: an unquoted value
 * whose pieces would change (a piece with white space at either end, or
 * enclosed in quotes), and any value followed by an item that reading would
 * join into the run. */
static int zvini_WriteContinuation(IniHandle ini, const IniEntry* entry, const IniEntry* next,
                                   const char* separator, IniLineOutputFunc output, FILE* stream) {
  long room = (long)ini->maxLineLength - ((long)strlen(entry->name) + kContinuationReserve) -
              (entry->quote != 0 ? 2 : 0);
  if (room < 1) return kIniErrNoRoomToSplit;
  if ((entry->quote == 0 && !zvini_SplitReadsBack(ini, entry->value, (size_t)room)) ||
      zvini_ContinuesARun(next)) {
    return zvini_WriteWhole(entry, separator, output, stream);
  }
  const char* rest = entry->value;
  size_t restLength = strlen(rest);
  int number = 1;
  do {
    size_t piece = zvini_NextPieceLength(rest, restLength, (size_t)room, ini->breakChar);
    int result =
        entry->quote != 0
            ? zvini_EmitLine(output, stream, "%s%s%04d%s%c%.*s%c", entry->name, kContinuationMarker,
                             number, separator, entry->quote, (int)piece, rest, entry->quote)
            : zvini_EmitLine(output, stream, "%s%s%04d%s%.*s", entry->name, kContinuationMarker,
                             number, separator, (int)piece, rest);
    if (result < 0) return result;
    rest += piece;
    restLength -= piece;
    number++;
  } while (restLength > 0);
  return 0;
}

/* Writes one item; next is the item after it in the section, or null. */
static int zvini_WriteItem(IniHandle ini, const IniEntry* entry, const IniEntry* next,
                           const char* separator, IniLineOutputFunc output, FILE* stream) {
  size_t length =
      strlen(entry->name) + strlen(separator) + strlen(entry->value) + (entry->quote != 0 ? 2 : 0);
  if (ini->maxLineLength != -1 && (long long)length > (long long)ini->maxLineLength) {
    return zvini_WriteContinuation(ini, entry, next, separator, output, stream);
  }
  return zvini_WriteWhole(entry, separator, output, stream);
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
    result = zvini_WriteItem(ini, zvini_EntryAt(section, i), next, separator, output, stream);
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
