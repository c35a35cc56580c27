/*
 * Gives tests a throwaway directory and small file operations to fill and inspect it. The
 * constructor creates the directory and the destructor deletes the tree, so paths built with at()
 * are good only while the object lives. Setup steps throw on failure, while the queries report it
 * through their return value.
 */
#include "ScratchDirHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace scratch {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    // Zero keeps nftw walking, so one entry that cannot be removed does not stop the rest from
    // being deleted.
    return 0;
}

} // namespace

ScratchDir::ScratchDir(const std::string& base) {
    std::string pattern = base + "/cruxsvc-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed under " + base);
    path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    // Depth first and physical: links are removed, never followed.
    ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::at(const std::string& relative) const { return path_ + "/" + relative; }

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives empty text, the same as an empty file.
    text << in.rdbuf();
    return text.str();
}

void MakeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot create " + path);
}

void MakeLink(const std::string& target, const std::string& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link);
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

unsigned int PermissionBits(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return 0xFFFFFFFFu;
    return info.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace scratch
