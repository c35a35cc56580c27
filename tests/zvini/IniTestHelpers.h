// Shared helpers of the INI library tests: documents from and to text, and
// a scratch directory that cleans up after itself.
#ifndef TESTS_ZVINI_INITESTHELPERS_H
#define TESTS_ZVINI_INITESTHELPERS_H

#include <string>

#include "zvini/zvini.h"

// Owns a document for the length of a test.
struct IniDoc {
  IniHandle ini = IniNew(0);
  ~IniDoc() { IniDispose(ini); }
  operator IniHandle() const { return ini; }
};

// Reads text (any bytes) through IniReadFromFilePtr; returns its result.
int ReadIniText(IniHandle ini, const std::string& text);

// Writes the document through IniWrite and IniFileOutputFunc; *result gets
// IniWrite's result when given.
std::string WriteIniText(IniHandle ini, int* result = nullptr);

// The document as one line: "[section@line] name=value|quote@line ...";
// without lines, "[section] name=value|quote ...".
std::string DescribeIni(IniHandle ini, bool withLines = true);

// The i-th item (1-based) of a section record.
IniEntry* EntryOf(IniSection* section, int i);

// A fresh directory under /tmp, removed with its contents at the end.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
  // Names of the entries in the directory, sorted.
  std::string Listing() const;
};

// Runs body in a child process, as the user nobody when the test runs as
// root (root ignores file and directory permissions), and returns what body
// returned; -200 when the child could not become nobody.
int RunUnprivileged(int (*body)(const std::string&), const std::string& argument);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

#endif
