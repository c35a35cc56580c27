/*
 * The INI library's toolbox: strings with the library's white-space rules,
 * resizable handles and strict decimal parsing.
 *
 * White space and case are those of isspace and toupper on the byte taken as
 * unsigned char; the library never changes the locale, so white space is
 * space, \t, \n, \v, \f and \r and only ASCII letters fold. Nothing here
 * keeps state; every function reads only up to the terminator of its input.
 */
#include "zvini/zvini.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

static int zvini_IsSpace(char c) { return isspace((unsigned char)c) != 0; }

static int zvini_Upper(char c) { return toupper((unsigned char)c); }

char* zvini_StrDup(const char* s) {
  if (s == NULL) return NULL;
  size_t len = strlen(s);
  char* copy = (char*)malloc(len + 1);
  if (copy != NULL) memcpy(copy, s, len + 1);
  return copy;
}

char* zvini_StrDupWithoutSurrWhiteSpace(const char* s) {
  if (s == NULL) return NULL;
  const char* start = zvini_SkipWhiteSpace(s);
  size_t len = strlen(start);
  while (len > 0 && zvini_IsSpace(start[len - 1])) len--;
  char* copy = (char*)malloc(len + 1);
  if (copy == NULL) return NULL;
  memcpy(copy, start, len);
  copy[len] = '\0';
  return copy;
}

void zvini_StringCopyMax(char* dst, const char* src, size_t max) {
  if (src == NULL || dst == NULL || max == 0) return;
  size_t len = strlen(src);
  if (len + 1 <= max) {
    memmove(dst, src, len + 1);
  } else {
    memmove(dst, src, max);
    dst[max - 1] = '\0';
  }
}

/* Bytes from ! to ~ belong to the graphic class in every locale, which
 * excludes white space, so they need no isspace call. */
static int zvini_IsGraphicAscii(char c) { return c > ' ' && c < 127; }

const char* zvini_SkipWhiteSpace(const char* s) {
  if (s == NULL) return NULL;
  while (*s != '\0' && !zvini_IsGraphicAscii(*s) && zvini_IsSpace(*s)) s++;
  return s;
}

int zvini_HasNonWhiteSpace(const char* s) {
  if (s == NULL) return 0;
  return *zvini_SkipWhiteSpace(s) != '\0' ? 1 : 0;
}

int zvini_StrICmpWithoutSurrWhiteSpace(const char* a, const char* b) {
  a = zvini_SkipWhiteSpace(a);
  b = zvini_SkipWhiteSpace(b);
  if (a == NULL) return b == NULL ? 0 : -1;
  if (b == NULL) return 1;
  for (;; a++, b++) {
    /* Equal bytes fold alike; only a difference needs the folding. */
    if (*a == *b) {
      if (*a == '\0') return 0;
      continue;
    }
    if (*a == '\0') return zvini_HasNonWhiteSpace(b) ? -1 : 0;
    if (*b == '\0') return zvini_HasNonWhiteSpace(a) ? 1 : 0;
    int ca = zvini_Upper(*a);
    int cb = zvini_Upper(*b);
    if (ca < cb) return -1;
    if (ca > cb) return 1;
  }
}

/* Writes text and line feeds as separate writes so that a stream in text
 * mode cannot turn a line feed into something else. */
int zvini_WriteStringToFile(FILE* f, const char* s) {
  if (s == NULL) return 0;
  while (*s != '\0') {
    const char* lf = strchr(s, '\n');
    size_t run = lf != NULL ? (size_t)(lf - s) : strlen(s);
    if (run > 0 && fwrite(s, 1, run, f) != run) return kIniErrWrite;
    s += run;
    if (*s == '\n') {
      if (fwrite(s, 1, 1, f) != 1) return kIniErrWrite;
      s++;
    }
  }
  return 0;
}

/* ---- Handles ----------------------------------------------------------- */

zvini_PI_Handle zvini_PI_NewHandle(size_t size) {
  zvini_PI_Handle h = (zvini_PI_Handle)calloc(1, sizeof(zvini_PI_HandleRecord));
  if (h == NULL) return NULL;
  if (size > 0) {
    h->data = calloc(1, size);
    if (h->data == NULL) {
      free(h);
      return NULL;
    }
  }
  h->size = size;
  return h;
}

void zvini_PI_DisposeHandle(zvini_PI_Handle h) {
  if (h == NULL) return;
  free(h->data);
  free(h);
}

size_t zvini_PI_GetHandleSize(zvini_PI_Handle h) { return h != NULL ? h->size : 0; }

int zvini_PI_SetHandleSize(zvini_PI_Handle h, size_t size) {
  if (h == NULL) return 0;
  if (size == h->size) return 1;
  if (size == 0) {
    free(h->data);
    h->data = NULL;
    h->size = 0;
    return 1;
  }
  void* grown = realloc(h->data, size);
  if (grown == NULL) return 0;
  if (size > h->size) memset((char*)grown + h->size, 0, size - h->size);
  h->data = grown;
  h->size = size;
  return 1;
}

/* ---- Numbers ----------------------------------------------------------- */

int ConvertNumStrToUint(const char* s, unsigned long* value, int* negative) {
  if (negative != NULL) *negative = 0;
  if (s == NULL || *s == '\0') return 0;
  unsigned long result = 0;
  int sawSign = 0, isNegative = 0, sawDigit = 0, trailing = 0;
  for (; *s != '\0'; s++) {
    char c = *s;
    if (zvini_IsSpace(c)) {
      if (sawSign || sawDigit) trailing = 1;
      continue;
    }
    if (trailing) return 0;
    if (c == '+' || c == '-') {
      if (sawSign || sawDigit) return 0;
      sawSign = 1;
      isNegative = c == '-';
      continue;
    }
    if (c < '0' || c > '9') return 0;
    unsigned digit = (unsigned)(c - '0');
    if (result > 429496729UL || (result == 429496729UL && digit > 5)) return 0;
    result = result * 10 + digit;
    sawDigit = 1;
  }
  if (!sawDigit) return 0;
  if (negative != NULL) *negative = isNegative;
  if (value != NULL) *value = result;
  return 1;
}

int zvini_StrToInt(const char* s, int* out) {
  unsigned long magnitude = 0;
  int negative = 0;
  if (!ConvertNumStrToUint(s, &magnitude, &negative)) return 0;
  if (negative) {
    if (magnitude > 2147483648UL) return 0;
    if (out != NULL) *out = magnitude == 2147483648UL ? INT32_MIN : -(int)magnitude;
  } else {
    if (magnitude > 2147483647UL) return 0;
    if (out != NULL) *out = (int)magnitude;
  }
  return 1;
}

int zvini_StrToUInt(const char* s, unsigned int* out) {
  unsigned long magnitude = 0;
  int negative = 0;
  if (!ConvertNumStrToUint(s, &magnitude, &negative) || negative) return 0;
  if (out != NULL) *out = (unsigned int)magnitude;
  return 1;
}
