/*
 * Runs BinaryFile against real files in a scratch directory and checks the bytes on disk, the file
 * position and the caller's buffer after success and after failure. Calls come in two styles:
 * openNoThrow, reads, writes and seek return -1, while open, resize and, on request, the
 * constructor throw. A failed exact read or byte vector read has to put the position back where it
 * began and leave an AutoBuffer as it was, so that a caller can try something else from the same
 * place.
 */
#include "crux/osdep/BinaryFile.h"

#include "crux/AutoBuffer.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/OutOfRange.h"
#include "crux/osdep/PosixError.h"
#include "ScratchDirHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {

using zv::crux::AutoBuffer;
using zv::crux::BufferWrapper;
using zv::crux::WideString;
using zv::crux::osdep::BinaryFile;

WideString Wide(const std::string& narrow) { return WideString(narrow.c_str()); }

// The length is passed explicitly so that zero bytes in the buffer stay part of the result.
std::string Content(const AutoBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Len());
}

class BinaryFileTest : public ::testing::Test {
protected:
    // A 6-byte file "abcdef" opened for reading.
    void OpenSixBytes(BinaryFile& file) {
        scratch::WriteFile(dir.at("six"), "abcdef");
        ASSERT_EQ(file.openNoThrow(Wide(dir.at("six")), BinaryFile::Read), 0);
    }

    scratch::ScratchDir dir;
};

TEST_F(BinaryFileTest, OpeningFailuresReportErrno) {
    BinaryFile file;
    EXPECT_EQ(file.openNoThrow(Wide(dir.at("missing")), BinaryFile::Read), -1);
    EXPECT_EQ(errno, ENOENT);
    try {
        file.open(Wide(dir.at("missing")), BinaryFile::Read);
        ADD_FAILURE() << "open of a missing file must throw";
    } catch (const zv::crux::osdep::PosixError& e) {
        EXPECT_EQ(e.getErrorCode(), 7);
        EXPECT_EQ(e.whatcode(), unsigned(ENOENT));
    }
    // With false as its third argument the constructor throws when the open fails; with true it
    // leaves the object closed instead.
    EXPECT_THROW(BinaryFile(Wide(dir.at("missing")), BinaryFile::Read, false),
                 zv::crux::osdep::PosixError);

    OpenSixBytes(file);
    // An object that already has a file open refuses a second open with EINVAL; it has to be
    // closed first.
    EXPECT_EQ(file.openNoThrow(Wide(dir.at("six")), BinaryFile::Read), -1);
    EXPECT_EQ(errno, EINVAL);

    BinaryFile both;
    // Write and ReadWrite are rival access modes, and combining them is refused with EINVAL.
    EXPECT_EQ(both.openNoThrow(Wide(dir.at("six")), BinaryFile::Write | BinaryFile::ReadWrite), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(BinaryFileTest, CreatedFileIsOwnerReadWriteOnly) {
    // With the umask cleared, the 0600 found below can only come from the mode BinaryFile itself
    // asks for.
    mode_t previous = ::umask(0);
    { BinaryFile file(Wide(dir.at("new")), BinaryFile::ReadWrite | BinaryFile::Create, false); }
    ::umask(previous);
    EXPECT_EQ(scratch::PermissionBits(dir.at("new")), 0600u);
}

TEST_F(BinaryFileTest, ShortExactReadRestoresPosition) {
    BinaryFile file;
    OpenSixBytes(file);
    char bytes[16] = {};
    // The file has 6 bytes, so a request for 10 falls short from the start, from the middle and
    // from the very end, where nothing at all is left to read.
    for (long start : {0L, 2L, 6L}) {
        ASSERT_EQ(file.seek(start, BinaryFile::Begin), start);
        EXPECT_EQ(file.readExactSize(bytes, 10), -1) << start;
        EXPECT_EQ(file.seek(0, BinaryFile::Current), start) << start;

        AutoBuffer buffer(reinterpret_cast<const unsigned char*>("xy"), 2);
        EXPECT_EQ(file.readExactSize(buffer, 10), -1) << start;
        EXPECT_EQ(Content(buffer), "xy") << start;
        EXPECT_EQ(file.seek(0, BinaryFile::Current), start) << start;
    }
    file.seek(1, BinaryFile::Begin);
    // Exactly five bytes follow position 1, so this request just fits.
    EXPECT_EQ(file.readExactSize(bytes, 5), 5);
    EXPECT_EQ(std::string(bytes, 5), "bcdef");
}

TEST_F(BinaryFileTest, BufferReadsKeepOnlyWhatArrived) {
    BinaryFile file;
    OpenSixBytes(file);
    AutoBuffer buffer(reinterpret_cast<const unsigned char*>("xy"), 2);
    // Reads into an AutoBuffer append: the 6 bytes that arrive go after "xy", and the rest of the
    // requested 100 leaves no trace in the length. At the end of the file the result is 0, not -1.
    EXPECT_EQ(file.read(buffer, 100), 6);
    EXPECT_EQ(Content(buffer), "xyabcdef");
    EXPECT_EQ(file.read(buffer, 100), 0);
    EXPECT_EQ(Content(buffer), "xyabcdef");

    file.seek(0, BinaryFile::Begin);
    EXPECT_EQ(file.readExactSize(buffer, 3), 3);
    EXPECT_EQ(Content(buffer), "xyabcdefabc");
}

TEST_F(BinaryFileTest, ByteVectorLayoutInBothOrders) {
    const unsigned char payload[3] = {1, 2, 3};
    // onDisk is built with an explicit length of 7, because the zero bytes in the prefix would
    // otherwise end the string early.
    struct Case {
        const char* name;
        BinaryFile::Endianness order;
        std::string onDisk;
    } cases[] = {
        {"little", BinaryFile::LittleEndian, std::string("\x03\x00\x00\x00\x01\x02\x03", 7)},
        {"big", BinaryFile::BigEndian, std::string("\x00\x00\x00\x03\x01\x02\x03", 7)},
    };
    for (const Case& c : cases) {
        std::string path = dir.at(c.name);
        {
            // The inner block closes the file before its bytes are read back.
            BinaryFile file(Wide(path), BinaryFile::Write | BinaryFile::Create, false);
            // The vector is stored as a 4-byte length in the chosen byte order followed by the
            // payload, and the result counts both: 4 + 3 = 7.
            EXPECT_EQ(file.writeByteVector(BufferWrapper(payload, 3), c.order), 7) << c.name;
        }
        EXPECT_EQ(scratch::ReadFile(path), c.onDisk) << c.name;

        BinaryFile file(Wide(path), BinaryFile::Read, false);
        AutoBuffer back;
        EXPECT_EQ(file.readByteVector(back, c.order), 7) << c.name;
        EXPECT_EQ(Content(back), "\x01\x02\x03") << c.name;
    }
}

TEST_F(BinaryFileTest, BadByteVectorsLeavePositionAtPrefix) {
    struct Case {
        const char* name;
        std::string onDisk;
    } cases[] = {
        {"negative length", std::string("\xFF\xFF\xFF\xFF\x01", 5)},
        {"truncated payload", std::string("\x05\x00\x00\x00\x01\x02", 6)},
        {"truncated prefix", std::string("\x05\x00", 2)},
    };
    for (const Case& c : cases) {
        std::string path = dir.at("vector");
        // The two leading bytes put the vector at offset 2, so going back to its prefix differs
        // from going back to the start of the file. The bad cases are a length of -1 when read as
        // signed, a length of 5 with 2 bytes behind it, and a prefix cut to 2 of its 4 bytes.
        scratch::WriteFile(path, "ab" + c.onDisk);
        BinaryFile file(Wide(path), BinaryFile::Read, false);
        file.seek(2, BinaryFile::Begin);
        AutoBuffer buffer(reinterpret_cast<const unsigned char*>("k"), 1);
        EXPECT_EQ(file.readByteVector(buffer, BinaryFile::LittleEndian), -1) << c.name;
        EXPECT_EQ(file.seek(0, BinaryFile::Current), 2) << c.name;
        EXPECT_EQ(Content(buffer), "k") << c.name;
    }
}

TEST_F(BinaryFileTest, ClosedFileRefusesEverything) {
    BinaryFile file;
    char bytes[4] = {};
    AutoBuffer buffer(reinterpret_cast<const unsigned char*>("k"), 1);
    EXPECT_EQ(file.read(bytes, 4), -1);
    EXPECT_EQ(file.readExactSize(bytes, 4), -1);
    EXPECT_EQ(file.read(buffer, 4), -1);
    EXPECT_EQ(file.readExactSize(buffer, 4), -1);
    EXPECT_EQ(file.readByteVector(buffer, BinaryFile::LittleEndian), -1);
    EXPECT_EQ(Content(buffer), "k");
    EXPECT_EQ(file.write(bytes, 4), -1);
    EXPECT_EQ(file.writeExactSize(bytes, 4), -1);
    EXPECT_EQ(file.writeByteVector(BufferWrapper(buffer), BinaryFile::BigEndian), -1);
    EXPECT_EQ(file.seek(0, BinaryFile::Begin), -1);
    // sync, resize and close have no result to report through, so on a closed file they do nothing
    // rather than throw.
    EXPECT_NO_THROW(file.sync());
    EXPECT_NO_THROW(file.resize(0));
    EXPECT_NO_THROW(file.close());
}

TEST_F(BinaryFileTest, WriteSeekResizeSync) {
    std::string path = dir.at("data");
    BinaryFile file(Wide(path), BinaryFile::ReadWrite | BinaryFile::Create, false);
    EXPECT_EQ(file.writeExactSize("hello world", 11), 11);
    // Five back from the end of 11 bytes is offset 6, the "w" that the next write replaces.
    // Cutting to 7 bytes then leaves "hello W".
    EXPECT_EQ(file.seek(-5, BinaryFile::End), 6);
    EXPECT_EQ(file.write("W", 1), 1);
    file.resize(7);
    file.sync();
    EXPECT_EQ(scratch::ReadFile(path), "hello W");

    file.close();
    file.open(Wide(path), BinaryFile::ReadWrite | BinaryFile::Truncate);
    EXPECT_EQ(scratch::ReadFile(path), "");
    EXPECT_THROW(file.resize(-1), zv::crux::osdep::PosixError);
}

TEST_F(BinaryFileTest, ExactSizeHelpersOnRawDescriptors) {
    char bytes[4] = {};
    // A request for zero bytes succeeds even on descriptor -1, while one for 4 bytes fails.
    EXPECT_EQ(BinaryFile::ReadExactSize(-1, bytes, 0), 0);
    EXPECT_EQ(BinaryFile::ReadExactSize(-1, bytes, 4), -1);
    EXPECT_EQ(BinaryFile::WriteExactSize(-1, bytes, 4), -1);
    // Refused before any byte moves: the small buffer is never touched.
    EXPECT_THROW(BinaryFile::ReadExactSize(-1, bytes, 0x80000000ul),
                 zv::crux::exception::OutOfRange);
    // 0x80000000 is 2147483648, one more than a signed 32-bit int can hold.
    EXPECT_THROW(BinaryFile::WriteExactSize(-1, bytes, 0x80000000ul),
                 zv::crux::exception::OutOfRange);
}

} // namespace

// "\u00e9" has no narrow form: it would reach open() as "?", the file beside.
TEST_F(BinaryFileTest, PathWithoutNarrowFormOpensNothing) {
    scratch::WriteFile(dir.at("?"), "bystander");
    const WideString accent = Wide(dir.path()) + WideString(L"/\u00e9");
    // Truncate makes a mistaken open visible: it would empty the bystander file, whose contents
    // are checked at the end.
    const BinaryFile::Mode overwrite = BinaryFile::ReadWrite | BinaryFile::Truncate;

    BinaryFile file;
    EXPECT_EQ(file.openNoThrow(accent, overwrite), -1);
    EXPECT_EQ(errno, EILSEQ);
    try {
        file.open(accent, overwrite);
        ADD_FAILURE() << "open must throw";
    } catch (const zv::crux::exception::InvalidArgument& e) {
        EXPECT_STREQ(e.getFile(), "zv/crux/osdep/BinaryFile");
        EXPECT_EQ(e.getLine(), 9000);
    }
    EXPECT_THROW(BinaryFile(accent, overwrite, false), zv::crux::exception::InvalidArgument);
    // The constructor that ignores errors still opens nothing, which the failing seek shows.
    EXPECT_EQ(BinaryFile(accent, overwrite, true).seek(0, BinaryFile::Current), -1);
    EXPECT_EQ(scratch::ReadFile(dir.at("?")), "bystander");
}
