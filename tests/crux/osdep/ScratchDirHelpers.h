#pragma once

// A private directory under /tmp for tests that touch the file system,
// removed with everything in it (links removed as links) when the object
// goes. Files are written and read with the standard library only, so that
// a fault in the code under test cannot hide in the fixture.

#include <string>
#include <vector>

namespace scratch {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& base = "/tmp");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The directory's absolute path, without a trailing slash.
    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string at(const std::string& relative) const;

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
void MakeDir(const std::string& path);
void MakeLink(const std::string& target, const std::string& link);
bool Exists(const std::string& path); // lstat: a dangling link exists
unsigned int PermissionBits(const std::string& path);
// Names in a directory except "." and "..", sorted.
std::vector<std::string> Names(const std::string& directory);

} // namespace scratch
