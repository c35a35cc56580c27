/*
 * The INI text reader: the one definition of the text format.
 *
 * Lines end at CR, LF or NUL; a line that starts with a terminator byte
 * other than the one that ended the previous line drops that byte as the
 * second half of a pair (CR LF, LF CR, ...). Lines have no length limit:
 * IniRead doubles its buffer until the line fits. Every scan here stops at
 * the NUL that the line input function stores, and the file input function
 * never reads past the bytes its read function reported, so no input can
 * make the reader look outside its buffers.
 */
#include "zvini/zviniInternal.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static int zvini_IsTerminator(char c) {
  return (unsigned char)c <= '\r' && (c == '\r' || c == '\n' || c == '\0');
}

/* Bytes from ! to ~ are graphic in every locale, never white space. */
static int zvini_IsSpaceByte(char c) {
  unsigned char u = (unsigned char)c;
  return (u <= ' ' || u >= 127) && isspace(u) != 0;
}

/* The first terminator byte in p to end, or end. Eight bytes at a time: a
 * word without a byte below 14 holds no terminator (all are 13 or below);
 * a word with one is looked at byte by byte. */
static const char* zvini_FindTerminator(const char* p, const char* end) {
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t word;
    memcpy(&word, p, sizeof(word));
    if (((word - ones * 14) & ~word & highs) != 0) {
      for (int i = 0; i < 8; i++) {
        if (zvini_IsTerminator(p[i])) return p + i;
      }
    }
    p += 8;
  }
  while (p < end && !zvini_IsTerminator(*p)) p++;
  return p;
}

/* ---- Line input over a stream ------------------------------------------ */

int LineFileReadFromFile(FILE* stream, int size, int* count, char* buffer) {
  size_t got = size > 0 ? fread(buffer, 1, (size_t)size, stream) : 0;
  if (count != NULL) *count = (int)got;
  return ferror(stream) ? kIniErrRead : 0;
}

/* Copies the buffered bytes of the line up to a terminator, the end of the
 * buffered bytes or room bytes, whichever comes first, in one run; returns
 * the number copied. A terminator found is consumed and remembered, and
 * sets *lineComplete. */
static int zvini_TakeLineBytes(IniLineFileContext* ctx, char* out, int room, int* lineComplete) {
  int limit = ctx->bytesRemaining < room ? ctx->bytesRemaining : room;
  const char* end = ctx->cursor + limit;
  const char* p = zvini_FindTerminator(ctx->cursor, end);
  int run = (int)(p - ctx->cursor);
  memcpy(out, ctx->cursor, (size_t)run);
  ctx->cursor += run;
  ctx->bytesRemaining -= run;
  if (p < end) {
    ctx->rememberedTerminator = (unsigned char)*ctx->cursor++;
    ctx->bytesRemaining--;
    *lineComplete = 1;
  }
  return run;
}

int IniLineFileInputFunction(void* context, char* buffer, int maxLength, int* endOfInput,
                             int* lineComplete, int* lineNumber) {
  IniLineFileContext* ctx = (IniLineFileContext*)context;
  int result = 0, stored = 0, atLineStart = !ctx->inMidLine;
  *endOfInput = 0;
  *lineComplete = 0;
  while (stored < maxLength) {
    if (ctx->bytesRemaining <= 0) {
      int count = 0;
      result = ctx->read(ctx->stream, kIniLineFileBufferSize, &count, ctx->buffer);
      if (result < 0) break;
      if (count <= 0 || count > kIniLineFileBufferSize) {
        /* A line cut at maxLength by the previous call still counts as a
         * line when the input ends right behind it. */
        if (stored == 0 && !ctx->inMidLine)
          *endOfInput = 1;
        else
          *lineComplete = 1;
        break;
      }
      ctx->bytesRemaining = count;
      ctx->cursor = ctx->buffer;
    }
    if (atLineStart) {
      atLineStart = 0;
      char first = *ctx->cursor;
      if (zvini_IsTerminator(first) && (unsigned char)first != ctx->rememberedTerminator) {
        ctx->cursor++;
        ctx->bytesRemaining--;
        continue;
      }
    }
    stored += zvini_TakeLineBytes(ctx, buffer + stored, maxLength - stored, lineComplete);
    if (*lineComplete) break;
  }
  buffer[stored] = '\0';
  if (*lineComplete) ctx->lineCounter++;
  ctx->inMidLine = !*lineComplete && !*endOfInput;
  if (result >= 0 && lineNumber != NULL) *lineNumber = ctx->lineCounter;
  return result;
}

/* ---- Entries ----------------------------------------------------------- */

/* The quote rule for an entry whose value is len bytes long. */
static void zvini_HandleQuotesOfLength(IniEntry* entry, size_t len, int readFlags) {
  char* value = entry->value;
  if (len == 0) return;
  int quote = 0;
  if ((readFlags & kIniReadStripDoubleQuotes) && len >= 2 && value[0] == '"' &&
      value[len - 1] == '"') {
    quote = '"';
  } else if ((readFlags & kIniReadStripSingleQuotes) && len >= 2 && value[0] == '\'' &&
             value[len - 1] == '\'') {
    quote = '\'';
  }
  entry->quote = quote;
  if (quote != 0) {
    memmove(value, value + 1, len - 2);
    value[len - 2] = '\0';
  }
}

void IniNewEntryHandleQuotes(IniEntry* entry, int readFlags) {
  zvini_HandleQuotesOfLength(entry, entry->value != NULL ? strlen(entry->value) : 0, readFlags);
}

void AnalyzeItemName(const char* name, int* isContinuation, long* number, char* baseName) {
  if (isContinuation != NULL) *isContinuation = 0;
  if (name == NULL) return;
  const char* marker = strstr(name, " Line");
  if (marker == NULL) return;
  const char* digits = marker + 5;
  if (*digits == '\0') return;
  for (const char* p = digits; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return;
  }
  errno = 0;
  long value = strtol(digits, NULL, 10);
  if (errno == ERANGE) return;
  if (isContinuation != NULL) *isContinuation = 1;
  if (number != NULL) *number = value;
  if (baseName != NULL) {
    size_t len = (size_t)(marker - name);
    memcpy(baseName, name, len);
    baseName[len] = '\0';
  }
}

/* ---- Classifying lines ------------------------------------------------- */

enum { kLineIgnored, kLineHeader, kLineItem, kLineUnrecognized };

/* The parts of a classified line, inside the line buffer and terminated. */
typedef struct zvini_LineParts {
  char* name; /* section name of a header, or item name */
  size_t nameLength;
  char* value;
  size_t valueLength;
} zvini_LineParts;

/* Cuts the white space before end off the text at start; returns the new
 * end, where the text is now terminated. */
static char* zvini_TrimBefore(char* start, char* end) {
  while (end > start && zvini_IsSpaceByte(end[-1])) end--;
  *end = '\0';
  return end;
}

/* Splits line in place into the parts of a header or an item. */
static int zvini_ClassifyLine(char* line, int readFlags, zvini_LineParts* parts) {
  char* s = (char*)zvini_SkipWhiteSpace(line);
  if (*s == ';') return kLineIgnored;
  if (*s == '[') {
    char* start = (char*)zvini_SkipWhiteSpace(s + 1);
    char* close = strchr(start, ']');
    if (close == NULL) return kLineUnrecognized;
    char* end = zvini_TrimBefore(start, close);
    if (end == start) return kLineUnrecognized;
    parts->name = start;
    parts->nameLength = (size_t)(end - start);
    return kLineHeader;
  }
  char* separator = NULL;
  size_t separatorLength = 1;
  if (readFlags & kIniReadColonAndImplicitSection) {
    separator = strpbrk(s, ":=");
    if (separator != NULL && separator[0] == ':' && separator[1] == '=') separatorLength = 2;
  } else {
    separator = strchr(s, '=');
  }
  if (separator == NULL) return kLineUnrecognized;
  char* rest = separator + separatorLength;
  char* nameEnd = zvini_TrimBefore(s, separator);
  if (nameEnd == s) return kLineUnrecognized;
  rest = (char*)zvini_SkipWhiteSpace(rest);
  char* valueEnd = zvini_TrimBefore(rest, rest + strlen(rest));
  if (valueEnd == rest && !(readFlags & kIniReadAcceptEmptyValues)) return kLineUnrecognized;
  parts->name = s;
  parts->nameLength = (size_t)(nameEnd - s);
  parts->value = rest;
  parts->valueLength = (size_t)(valueEnd - rest);
  return kLineItem;
}

/* ---- Applying lines ---------------------------------------------------- */

static int zvini_ApplyHeader(IniHandle ini, const char* name, int line, IniSection** open) {
  IniSection* section = ini->duplicateChecking ? IniFindSection(ini, name) : NULL;
  if (section != NULL) {
    section->line = line;
    *open = section;
    return 0;
  }
  section = zvini_NewSection(name, line);
  if (section == NULL) return kIniErrNoMemory;
  if (!zvini_AppendSection(ini, section)) {
    IniDisposeSection(section);
    return kIniErrNoMemory;
  }
  *open = section;
  return 0;
}

/* Whether the name ends in " Line" and digits, which every continuation
 * name does; AnalyzeItemName decides whether it is one. */
static int zvini_EndsLikeContinuationName(const char* name, size_t length) {
  size_t digits = 0;
  while (digits < length && name[length - 1 - digits] >= '0' && name[length - 1 - digits] <= '9') {
    digits++;
  }
  return digits > 0 && length - digits >= 5 && memcmp(name + length - digits - 5, " Line", 5) == 0;
}

static int zvini_ApplyItem(IniHandle ini, const zvini_LineParts* item, int line,
                           IniSection** open) {
  if (*open == NULL) {
    if (!(ini->readFlags & kIniReadColonAndImplicitSection)) return 0;
    IniSection* implicit = zvini_NewSection("(null)", -1);
    if (implicit == NULL) return kIniErrNoMemory;
    if (!zvini_AppendSection(ini, implicit)) {
      IniDisposeSection(implicit);
      return kIniErrNoMemory;
    }
    *open = implicit;
  }
  /* With duplicate checking the name is hashed once, for the search and
   * for the index entry of a new item. */
  uint32_t hash = 0;
  const uint32_t* knownHash = NULL;
  if (ini->duplicateChecking) {
    ini->currentSection = *open;
    hash = zvini_NameHashOfLength(item->name, item->nameLength, ini->caseAndWhitespaceSensitive);
    knownHash = &hash;
    IniEntry* existing = zvini_FindEntryHashed(ini, *open, item->name, knownHash);
    if (existing != NULL) {
      char* copy = zvini_StrDupWithoutSurrWhiteSpace(item->value);
      if (copy == NULL) return kIniErrNoMemory;
      ini->lineOfLastAccess = existing->line;
      zvini_SetEntryValue(existing, copy);
      IniNewEntryHandleQuotes(existing, ini->readFlags);
      existing->line = line;
      return 0;
    }
  }
  IniEntry* entry = zvini_NewEntryOfLengths(item->name, item->nameLength, item->value,
                                            item->valueLength, 0, line);
  if (entry == NULL) return kIniErrNoMemory;
  zvini_HandleQuotesOfLength(entry, item->valueLength, ini->readFlags);
  if (!zvini_AppendEntry(ini, *open, entry, knownHash)) {
    zvini_DisposeEntry(entry);
    return kIniErrNoMemory;
  }
  if (zvini_EndsLikeContinuationName(item->name, item->nameLength)) {
    zvini_SectionRecordOf(*open)->mayHoldContinuations = 1;
  }
  return 0;
}

static int zvini_ApplyLine(IniHandle ini, char* line, int lineNumber, IniSection** open) {
  zvini_LineParts parts = {NULL, 0, NULL, 0};
  switch (zvini_ClassifyLine(line, ini->readFlags, &parts)) {
    case kLineHeader:
      return zvini_ApplyHeader(ini, parts.name, lineNumber, open);
    case kLineItem:
      return zvini_ApplyItem(ini, &parts, lineNumber, open);
    case kLineUnrecognized:
      if (ini->lineOfFirstUnrecognized == -1) ini->lineOfFirstUnrecognized = lineNumber;
      return 0;
    default:
      return 0;
  }
}

/* ---- Joining continuation runs ----------------------------------------- */

long zvini_ContinuationNumber(const char* name) {
  int isContinuation = 0;
  long number = 0;
  AnalyzeItemName(name, &isContinuation, &number, NULL);
  return isContinuation ? number : -1;
}

/* Joins the run of count items into the first of them and frees the
 * others; the caller closes the gap they leave in the list. */
static int zvini_JoinRun(IniEntry** run, int count) {
  size_t total = 0;
  for (int i = 0; i < count; i++) total += strlen(run[i]->value);
  IniEntry* first = run[0];
  char* joined = (char*)malloc(total + 1);
  char* base = (char*)malloc(strlen(first->name) + 1);
  if (joined == NULL || base == NULL) {
    free(joined);
    free(base);
    return kIniErrNoMemory;
  }
  size_t at = 0;
  for (int i = 0; i < count; i++) {
    size_t len = strlen(run[i]->value);
    memcpy(joined + at, run[i]->value, len);
    at += len;
  }
  joined[at] = '\0';
  AnalyzeItemName(first->name, NULL, NULL, base);
  /* Names are stored trimmed: 'v  Line1' is the item 'v'. */
  size_t baseLength = strlen(base);
  while (baseLength > 0 && zvini_IsSpaceByte(base[baseLength - 1])) base[--baseLength] = '\0';
  zvini_SetEntryName(first, base);
  zvini_SetEntryValue(first, joined);
  for (int i = 1; i < count; i++) zvini_DisposeEntry(run[i]);
  return 0;
}

/* With duplicate checking on, a joined item meets the items of its name
 * as a later duplicate would, since joining comes after the whole text was
 * read: the first other item of its name (an item outside runs, or else an
 * earlier joined one) takes its value, quote field and line, and the joined
 * item goes. joined holds the count positions (ascending, 1-based) of the
 * joined items in the section. Linear in the number of items. */
static int zvini_MergeJoinedDuplicates(IniHandle ini, IniSection* section, const int* joined,
                                       int count) {
  int exact = ini->caseAndWhitespaceSensitive;
  int n = zvini_ListNumItems(section->items);
  IniEntry** items = (IniEntry**)zvini_ListGetPtrToItem(section->items, 1);
  /* merged[pos]: 1 for a joined item, 2 once it went into another. */
  unsigned char* merged = (unsigned char*)calloc((size_t)n + 1, 1);
  zvini_NameIndex names;
  zvini_IndexInit(&names);
  if (merged == NULL || !zvini_IndexPrepare(&names, n, exact)) {
    free(merged);
    zvini_IndexFree(&names);
    return kIniErrNoMemory;
  }
  /* The items outside runs have names unlike one another (duplicate
   * checking saw to it); the joined ones meet them, and each other, in
   * order. */
  for (int k = 0; k < count; k++) merged[joined[k]] = 1;
  for (int pos = 1; pos <= n; pos++) {
    if (!merged[pos]) zvini_IndexPut(&names, items[pos - 1], pos, exact);
  }
  int result = 0;
  for (int k = 0; k < count; k++) {
    IniEntry* entry = items[joined[k] - 1];
    void* found = NULL;
    if (zvini_IndexLookup(&names, entry->name, exact, &found) == 0) {
      zvini_IndexPut(&names, entry, joined[k], exact);
      continue;
    }
    IniEntry* target = (IniEntry*)found;
    if (!zvini_MoveEntryValue(target, entry)) {
      result = kIniErrNoMemory;
      break;
    }
    ini->lineOfLastAccess = target->line;
    target->line = entry->line;
    merged[joined[k]] = 2;
  }
  int kept = 0;
  for (int pos = 1; pos <= n; pos++) {
    if (merged[pos] == 2)
      zvini_DisposeEntry(items[pos - 1]);
    else
      items[kept++] = items[pos - 1];
  }
  if (kept < n) zvini_ListRemoveItems(section->items, NULL, kept + 1, n - kept);
  free(merged);
  zvini_IndexFree(&names);
  return result;
}

/* Joins every run of the section in one pass: the joined items and the
 * items outside runs move forward over the freed ones and the list is cut
 * once at the end, so the cost is linear in the number of items however
 * many runs there are. After a failure the rest stays as it was read. */
static int zvini_JoinContinuations(IniHandle ini, IniSection* section) {
  int n = zvini_ListNumItems(section->items);
  if (n == 0) return 0;
  IniEntry** items = (IniEntry**)zvini_ListGetPtrToItem(section->items, 1);
  int* joined = (int*)malloc(sizeof(int) * (size_t)n);
  if (joined == NULL) return kIniErrNoMemory;
  int kept = 0, pos = 0, joinedCount = 0, result = 0;
  while (pos < n) {
    if (zvini_ContinuationNumber(items[pos]->name) != 1) {
      items[kept++] = items[pos++];
      continue;
    }
    int end = pos + 1;
    while (end < n) {
      long number = zvini_ContinuationNumber(items[end]->name);
      if (number < 0 || number == 1) break;
      end++;
    }
    result = zvini_JoinRun(items + pos, end - pos);
    if (result < 0) break;
    joined[joinedCount++] = kept + 1;
    items[kept++] = items[pos];
    pos = end;
  }
  while (pos < n) items[kept++] = items[pos++];
  if (kept < n) zvini_ListRemoveItems(section->items, NULL, kept + 1, n - kept);
  if (joinedCount > 0) zvini_IndexInvalidate(zvini_ItemIndex(section));
  if (result == 0 && joinedCount > 0 && ini->duplicateChecking) {
    result = zvini_MergeJoinedDuplicates(ini, section, joined, joinedCount);
  }
  free(joined);
  return result;
}

/* Joins the runs of the sections that received an item named like a
 * continuation line; no other section can hold a run, and they are left
 * without a pass over their items. */
static int zvini_JoinMarkedSections(IniHandle ini) {
  int n = zvini_ListNumItems(ini->sections);
  for (int pos = 1; pos <= n; pos++) {
    zvini_SectionRecord* record = zvini_SectionRecordOf(zvini_SectionAt(ini, pos));
    if (!record->mayHoldContinuations) continue;
    record->mayHoldContinuations = 0;
    int result = zvini_JoinContinuations(ini, &record->section);
    if (result < 0) return result;
  }
  return 0;
}

/* ---- Reading ----------------------------------------------------------- */

int IniRead(IniHandle ini, IniLineInputFunc input, void* context) {
  zvini_RemoveAllSections(ini);
  ini->lineOfFirstUnrecognized = -1;
  size_t size = 256;
  char* line = (char*)malloc(size);
  if (line == NULL) return kIniErrNoMemory;
  IniSection* open = NULL;
  int result = 0;
  for (;;) {
    int endOfInput = 0, lineComplete = 0, lineNumber = 0;
    line[0] = '\0';
    result = input(context, line, (int)size - 1, &endOfInput, &lineComplete, &lineNumber);
    while (result >= 0 && !endOfInput && !lineComplete) {
      if (size > (size_t)INT_MAX / 2) {
        result = kIniErrNoMemory;
        break;
      }
      char* grown = (char*)realloc(line, size * 2);
      if (grown == NULL) {
        result = kIniErrNoMemory;
        break;
      }
      line = grown;
      size *= 2;
      /* Append behind what is there, whatever the input function stored. */
      size_t used = strnlen(line, size / 2);
      line[used] = '\0';
      result = input(context, line + used, (int)(size - 1 - used), &endOfInput, &lineComplete,
                     &lineNumber);
    }
    if (result < 0 || endOfInput) break;
    line[size - 1] = '\0';
    result = zvini_ApplyLine(ini, line, lineNumber, &open);
    if (result < 0) break;
  }
  free(line);
  return result < 0 ? result : zvini_JoinMarkedSections(ini);
}

int zvini_IniReadFromFileHelper(IniHandle ini, FILE* stream) {
  unsigned char head[4] = {0, 0, 0, 0};
  size_t got = fread(head, 1, sizeof(head), stream);
  if (ferror(stream)) return kIniErrRead;
  if (got == 4 && ((head[0] == 0xFF && head[1] == 0xFE && head[2] == 0 && head[3] == 0) ||
                   (head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF))) {
    return kIniErrUnicodeBOM;
  }
  long start = 0;
  if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
    start = 3;
  else if (got >= 2 &&
           ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
    return kIniErrUnicodeBOM;
  }
  if (fseek(stream, start, SEEK_SET) != 0) return kIniErrSeek;
  IniLineFileContext* ctx = (IniLineFileContext*)calloc(1, sizeof(IniLineFileContext));
  if (ctx == NULL) return kIniErrNoMemory;
  ctx->stream = stream;
  ctx->read = LineFileReadFromFile;
  ctx->cursor = ctx->buffer;
  int result = IniRead(ini, IniLineFileInputFunction, ctx);
  free(ctx);
  return result;
}

int IniReadFromFilePtr(IniHandle ini, FILE* stream) {
  if (stream == NULL) return kIniErrInvalidArgument;
  return zvini_IniReadFromFileHelper(ini, stream);
}

int IniReadFromFile(IniHandle ini, const char* path) {
  /* A path the file name field cannot hold is refused up front, so that a
   * successful read always remembers the name it read. */
  if (path == NULL || strlen(path) >= kIniFileNameSize) return kIniErrInvalidArgument;
  FILE* stream = fopen(path, "rb");
  if (stream == NULL) {
    int missing = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
    return missing ? kIniErrInvalidArgument : kIniErrOpenForRead;
  }
  int64_t fileTime = 0;
  zvini_FileModificationTime(path, &fileTime);
  int result = zvini_IniReadFromFileHelper(ini, stream);
  if (result >= 0) zvini_RememberFile(ini, path, fileTime);
  fclose(stream);
  return result;
}
