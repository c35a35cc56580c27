/*
 * Turns INI documents into text and back in memory, and gives tests a temporary directory,
 * whole-file access and a way to run code without root's rights. Text goes in and out through
 * stdio memory streams, so the library's own stream functions are exercised with no file on disk.
 * Failures to set up a stream or directory throw, while the child-process helper reports trouble
 * as negative numbers.
 */
#include "IniTestHelpers.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/wait.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

int ReadIniText(IniHandle ini, const std::string& text) {
  // fmemopen refuses a zero size; an empty text is read from /dev/null.
  FILE* f = text.empty() ? fopen("/dev/null", "rb")
                         : fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open text stream");
  int result = IniReadFromFilePtr(ini, f);
  fclose(f);
  return result;
}

std::string WriteIniText(IniHandle ini, int* result) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (f == nullptr) throw std::runtime_error("cannot open memory stream");
  int r = IniWrite(ini, IniFileOutputFunc, f);
  // The stream must be closed before data and size are read: open_memstream brings both up to date
  // at a flush or close. The buffer then belongs to this function.
  fclose(f);
  std::string text(data, size);
  free(data);
  if (result != nullptr) *result = r;
  return text;
}

IniEntry* EntryOf(IniSection* section, int i) {
  // The list stores pointers to entries, so an item's address is a pointer to a pointer. i must
  // lie within the list.
  return *(IniEntry**)zvini_ListGetPtrToItem(section->items, i);
}

std::string DescribeIni(IniHandle ini, bool withLines) {
  auto at = [withLines](int line) { return withLines ? "@" + std::to_string(line) : ""; };
  std::string out;
  const char* name = nullptr;
  for (int s = 1; IniNthSectionName(ini, s, &name) == 1; s++) {
    IniSection* section = IniFindSection(ini, name);
    out += "[" + std::string(name) + at(section->line) + "]";
    for (int i = 1; i <= zvini_ListNumItems(section->items); i++) {
      IniEntry* e = EntryOf(section, i);
      out += " " + std::string(e->name) + "=" + e->value + "|" + std::to_string(e->quote) +
             at(e->line);
    }
  }
  return out;
}

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/zvini-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

ScratchDir::~ScratchDir() {
  // A test may have taken away write permission, which rm needs to delete the contents.
  chmod(path.c_str(), 0700);
  std::string command = "rm -rf '" + path + "'";
  if (system(command.c_str()) != 0) perror("rm");
}

std::string ScratchDir::Listing() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return "<unreadable>";
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

int RunUnprivileged(int (*body)(const std::string&), const std::string& argument) {
  int fds[2];
  if (pipe(fds) != 0) return -999;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int result = -200;
    passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() != 0 ||
        (nobody != nullptr && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0)) {
      result = body(argument);
    }
    (void)!write(fds[1], &result, sizeof(result));
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes read return 0, which gives
  // -999 instead of a hang.
  close(fds[1]);
  int result = -999;
  if (read(fds[0], &result, sizeof(result)) != (ssize_t)sizeof(result)) result = -999;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
