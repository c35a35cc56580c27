/*
 * Typed access to item values.
 *
 * Values are stored as text. The string stores escape tab, line feed,
 * double quote, backslash and other control bytes with backslashes so that
 * any string survives the line-based text; IniGetPointerToString resolves
 * them into the document's scratch buffer, which each such call reuses.
 */
#include "zvini/zviniInternal.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* ---- Storing ----------------------------------------------------------- */

/* Stores value under section and item, both already trimmed. */
static int zvini_PutTrimmed(IniHandle ini, const char* section, const char* item, const char* value,
                            int quote) {
  IniSection* target = IniFindSection(ini, section);
  IniSection* prepared = NULL;
  if (target == NULL) {
    prepared = zvini_NewSection(section, -1);
    if (prepared == NULL) {
      ini->currentSection = NULL;
      return kIniErrNoMemory;
    }
    target = prepared;
  }
  IniEntry* existing = zvini_FindEntry(ini, target, item);
  if (existing != NULL && ini->duplicateChecking) {
    char* copy = zvini_StrDupWithoutSurrWhiteSpace(value != NULL ? value : "");
    if (copy == NULL) {
      ini->currentSection = NULL;
      return kIniErrNoMemory;
    }
    zvini_SetEntryValue(existing, copy);
    existing->quote = quote;
    return 1;
  }
  IniEntry* entry = zvini_NewEntry(item, value, quote, -1);
  if (entry == NULL) {
    IniDisposeSection(prepared);
    ini->currentSection = NULL;
    return kIniErrNoMemory;
  }
  if (!zvini_AppendEntry(ini, target, entry, NULL)) {
    zvini_DisposeEntry(entry);
    IniDisposeSection(prepared);
    return 0;
  }
  if (prepared != NULL) {
    if (!zvini_AppendSection(ini, prepared)) {
      IniDisposeSection(prepared);
      return 0;
    }
    ini->currentSection = prepared;
  }
  return 1;
}

/* Whether s has no white space at either end. */
static int zvini_IsTrimmed(const char* s) {
  size_t len = strlen(s);
  return len > 0 && !isspace((unsigned char)s[0]) && !isspace((unsigned char)s[len - 1]);
}

/* The names are looked up as they will be stored, without surrounding white
 * space: under exact matching a padded name would otherwise miss the stored
 * one and add a second section or item of the same name. Names that carry
 * no such white space, the usual case, are used as they are. */
int IniPut(IniHandle ini, const char* section, const char* item, const char* value, int quote) {
  if (!zvini_HasNonWhiteSpace(section) || !zvini_HasNonWhiteSpace(item)) {
    return kIniErrEmptyName;
  }
  if (zvini_IsTrimmed(section) && zvini_IsTrimmed(item)) {
    return zvini_PutTrimmed(ini, section, item, value, quote);
  }
  char* sectionName = zvini_StrDupWithoutSurrWhiteSpace(section);
  char* itemName = zvini_StrDupWithoutSurrWhiteSpace(item);
  int result = kIniErrNoMemory;
  if (sectionName != NULL && itemName != NULL) {
    result = zvini_PutTrimmed(ini, sectionName, itemName, value, quote);
  } else {
    ini->currentSection = NULL;
  }
  free(sectionName);
  free(itemName);
  return result;
}

int IniPutInt(IniHandle ini, const char* section, const char* item, int value) {
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  return IniPut(ini, section, item, text, 0);
}

int IniPutUInt(IniHandle ini, const char* section, const char* item, unsigned int value) {
  char text[16];
  snprintf(text, sizeof(text), "%u", value);
  return IniPut(ini, section, item, text, 0);
}

int IniPutDouble(IniHandle ini, const char* section, const char* item, double value) {
  char text[64];
  snprintf(text, sizeof(text), "%.14e", value);
  return IniPut(ini, section, item, text, 0);
}

int IniPutBoolean(IniHandle ini, const char* section, const char* item, int value) {
  return IniPut(ini, section, item, value ? "True" : "False", 0);
}

/* Writes the escaped form of s into out (when given); returns its length. */
static size_t zvini_Escape(const char* s, char* out) {
  size_t len = 0;
  for (; *s != '\0'; s++) {
    unsigned char c = (unsigned char)*s;
    char pair = 0;
    if (c == '\t')
      pair = 't';
    else if (c == '\n')
      pair = 'n';
    else if (c == '"')
      pair = '"';
    else if (c == '\\')
      pair = '\\';
    if (pair != 0) {
      if (out != NULL) {
        out[len] = '\\';
        out[len + 1] = pair;
      }
      len += 2;
    } else if (c < 32 || c == 127) {
      if (out != NULL) snprintf(out + len, 5, "\\x%02x", c);
      len += 4;
    } else {
      if (out != NULL) out[len] = (char)c;
      len++;
    }
  }
  if (out != NULL) out[len] = '\0';
  return len;
}

int IniPutStringWithOptions(IniHandle ini, const char* section, const char* item, const char* value,
                            int quote, int escape) {
  if (value == NULL) value = "";
  int storedQuote = quote ? '"' : 0;
  if (!escape) return IniPut(ini, section, item, value, storedQuote);
  char* escaped = (char*)malloc(zvini_Escape(value, NULL) + 1);
  if (escaped == NULL) return kIniErrNoMemory;
  zvini_Escape(value, escaped);
  int result = IniPut(ini, section, item, escaped, storedQuote);
  free(escaped);
  return result;
}

int IniPutString(IniHandle ini, const char* section, const char* item, const char* value) {
  return IniPutStringWithOptions(ini, section, item, value, 1, 1);
}

int IniPutRawString(IniHandle ini, const char* section, const char* item, const char* value) {
  return IniPut(ini, section, item, value != NULL ? value : "", '"');
}

/* ---- Fetching ---------------------------------------------------------- */

/* The entry, with its line recorded as the line of last access. */
static IniEntry* zvini_AccessEntry(IniHandle ini, const char* section, const char* item) {
  IniEntry* entry = zvini_FindEntry(ini, IniFindSection(ini, section), item);
  if (entry != NULL) ini->lineOfLastAccess = entry->line;
  return entry;
}

static int zvini_HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Resolves the escapes of s into out (when given); returns the length. The
 * walk never steps over the terminator of s. */
static size_t zvini_Unescape(const char* s, char* out) {
  size_t len = 0;
  while (*s != '\0') {
    char c = *s++;
    if (c == '\\') {
      if (*s == '\0') break;
      char code = *s++;
      if (code == 'n')
        c = '\n';
      else if (code == 't')
        c = '\t';
      else if (code == 'x') {
        int high = *s != '\0' ? zvini_HexDigit(*s++) : -1;
        int low = *s != '\0' ? zvini_HexDigit(*s++) : -1;
        c = (char)((16 * high + low) & 0xFF);
      } else {
        c = code;
      }
    }
    if (out != NULL) out[len] = c;
    len++;
  }
  if (out != NULL) out[len] = '\0';
  return len;
}

int IniGetPointerToString(IniHandle ini, const char* section, const char* item, const char** text) {
  *text = NULL;
  IniEntry* entry = zvini_AccessEntry(ini, section, item);
  if (entry == NULL) return 0;
  size_t need = zvini_Unescape(entry->value, NULL) + 1;
  size_t have = zvini_PI_GetHandleSize(ini->scratch);
  if (have < need || have - need > 1024) {
    if (!zvini_PI_SetHandleSize(ini->scratch, need > 256 ? need : 256)) {
      return kIniErrNoMemory;
    }
  }
  zvini_Unescape(entry->value, (char*)ini->scratch->data);
  *text = (const char*)ini->scratch->data;
  return 1;
}

int IniGetPointerToRawString(IniHandle ini, const char* section, const char* item,
                             const char** text) {
  *text = NULL;
  IniEntry* entry = zvini_AccessEntry(ini, section, item);
  if (entry == NULL) return 0;
  *text = entry->value;
  return 1;
}

int IniGetStringCopy(IniHandle ini, const char* section, const char* item, char** text) {
  *text = NULL;
  const char* resolved = NULL;
  int result = IniGetPointerToString(ini, section, item, &resolved);
  if (result != 1) return result;
  *text = zvini_StrDup(resolved);
  return *text != NULL ? 1 : kIniErrNoMemory;
}

int IniGetRawStringCopy(IniHandle ini, const char* section, const char* item, char** text) {
  *text = NULL;
  const char* raw = NULL;
  if (IniGetPointerToRawString(ini, section, item, &raw) != 1) return 0;
  *text = zvini_StrDup(raw);
  return *text != NULL ? 1 : kIniErrNoMemory;
}

int IniGetStringIntoBuffer(IniHandle ini, const char* section, const char* item, char* buffer,
                           size_t size) {
  if (size > 0) buffer[0] = '\0';
  const char* resolved = NULL;
  int result = IniGetPointerToString(ini, section, item, &resolved);
  if (result == 1) zvini_StringCopyMax(buffer, resolved, size);
  return result;
}

int IniGetRawStringIntoBuffer(IniHandle ini, const char* section, const char* item, char* buffer,
                              size_t size) {
  if (size > 0) buffer[0] = '\0';
  const char* raw = NULL;
  int result = IniGetPointerToRawString(ini, section, item, &raw);
  if (result == 1) zvini_StringCopyMax(buffer, raw, size);
  return result;
}

/* The stored value of an item that has one; null when missing or blank. */
static const char* zvini_TypedValue(IniHandle ini, const char* section, const char* item) {
  IniEntry* entry = zvini_AccessEntry(ini, section, item);
  if (entry == NULL || !zvini_HasNonWhiteSpace(entry->value)) return NULL;
  return entry->value;
}

int IniGetInt(IniHandle ini, const char* section, const char* item, int* value) {
  const char* text = zvini_TypedValue(ini, section, item);
  if (text == NULL) return 0;
  return zvini_StrToInt(text, value) ? 1 : kIniErrInvalidInt;
}

int IniGetUInt(IniHandle ini, const char* section, const char* item, unsigned int* value) {
  const char* text = zvini_TypedValue(ini, section, item);
  if (text == NULL) return 0;
  return zvini_StrToUInt(text, value) ? 1 : kIniErrInvalidUInt;
}

int IniGetDouble(IniHandle ini, const char* section, const char* item, double* value) {
  const char* text = zvini_TypedValue(ini, section, item);
  if (text == NULL) return 0;
  if (zvini_StrICmpWithoutSurrWhiteSpace(text, "+Inf") == 0 ||
      zvini_StrICmpWithoutSurrWhiteSpace(text, "Inf") == 0) {
    *value = HUGE_VAL;
    return 1;
  }
  if (zvini_StrICmpWithoutSurrWhiteSpace(text, "-Inf") == 0) {
    *value = -HUGE_VAL;
    return 1;
  }
  char* end = NULL;
  errno = 0;
  double converted = strtod(text, &end);
  *value = converted;
  if (end == text || *end != '\0' || errno != 0) return kIniErrInvalidDouble;
  return 1;
}

int IniGetBoolean(IniHandle ini, const char* section, const char* item, int* value) {
  const char* text = zvini_TypedValue(ini, section, item);
  if (text == NULL) return 0;
  if (zvini_StrICmpWithoutSurrWhiteSpace(text, "True") == 0) {
    *value = 1;
    return 1;
  }
  if (zvini_StrICmpWithoutSurrWhiteSpace(text, "False") == 0) {
    *value = 0;
    return 1;
  }
  return kIniErrInvalidBoolean;
}
