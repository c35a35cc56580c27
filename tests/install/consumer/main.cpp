// Uses both installed libraries: writes, reads back and rewrites an INI file
// with zvini, and converts text between wide and UTF-8 with crux.
//   consumer <scratch directory>
#include <crux/StringBase.h>
#include <zvini/zvini.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The result becomes the exit status of main.
int Fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail("usage: consumer <scratch directory>");
    const std::string file = std::string(argv[1]) + "/consumer.ini";

    IniHandle written = IniNew(0);
    // Success is 1 for the put and get calls but 0 for the file calls below.
    if (written == nullptr || IniPutString(written, "SERVER", "Port", "3580") != 1)
        return Fail("cannot build a document");
    if (IniWriteToFile(written, file.c_str()) != 0)
        return Fail("cannot write the file");
    IniDispose(written);

    // A fresh handle, so that the port can only come from the file.
    IniHandle read = IniNew(0);
    unsigned int port = 0;
    // The section and key were written as "SERVER" and "Port"; asking in lower case passes only if
    // lookup ignores case.
    if (IniReadFromFile(read, file.c_str()) != 0 ||
        IniGetUInt(read, "server", "port", &port) != 1 || port != 3580)
        return Fail("the value did not come back");
    IniDispose(read);

    using zv::crux::kConvertTag;
    const zv::crux::WideString wide(L"caf\u00e9");
    const zv::crux::Utf8String utf8(kConvertTag, wide);
    const zv::crux::WideString back(kConvertTag, utf8);
    // Four characters become five bytes, as U+00E9 takes two (C3 A9). The length is tested first,
    // so memcmp runs only on a text of exactly five bytes.
    if (utf8.length() != 5 || std::memcmp(utf8.c_str(), "caf\xc3\xa9", 5) != 0 ||
        back.exactCompare(wide) != 0)
        return Fail("the UTF-8 round trip differs");

    std::printf("consumer: ok\n");
    return 0;
}
