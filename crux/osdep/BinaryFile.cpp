#include "crux/osdep/BinaryFile.h"

#include "crux/AutoBuffer.h"
#include "crux/big_endian.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/OutOfRange.h"
#include "crux/osdep/PosixError.h"
#include "crux/osdep/RetryOnInterrupt.h"
#include "crux/osdep/SystemPath.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char* const kUnit = "zv/crux/osdep/BinaryFile";
const unsigned long kLargestExactSize = 0x7FFFFFFFul;
const unsigned int kPrefixBytes = 4;
// The largest byte vector whose result L + 4 still fits in an int.
const std::int32_t kLargestVector = 0x7FFFFFFF - 4;

// Sizes the exact-size loops cannot report as an int are refused before any
// byte moves, so that a refused call leaves the file as it was.
void CheckExactSize(unsigned long length) {
    if (length > kLargestExactSize)
        exception::ThrowException(exception::OutOfRange(), kUnit, __LINE__);
}

int OpenFlags(BinaryFile::Mode mode) {
    int flags = O_RDONLY;
    if (mode & BinaryFile::Write)
        flags = O_WRONLY;
    if (mode & BinaryFile::ReadWrite)
        flags = O_RDWR;
    if (mode & BinaryFile::Truncate)
        flags |= O_TRUNC;
    if (mode & BinaryFile::Create)
        flags |= O_CREAT;
    return flags;
}

void EncodePrefix(std::int32_t length, BinaryFile::Endianness e, unsigned char* out) {
    unsigned char native[kPrefixBytes];
    std::memcpy(native, &length, kPrefixBytes);
    if (e == BinaryFile::LittleEndian)
        std::memcpy(out, native, kPrefixBytes);
    else
        big_endian::CopyToBigEndian(kPrefixBytes, out, native);
}

std::int32_t DecodePrefix(const unsigned char* in, BinaryFile::Endianness e) {
    unsigned char native[kPrefixBytes];
    if (e == BinaryFile::LittleEndian)
        std::memcpy(native, in, kPrefixBytes);
    else
        big_endian::CopyFromBigEndian(kPrefixBytes, native, in);
    std::int32_t length;
    std::memcpy(&length, native, kPrefixBytes);
    return length;
}

// Whether open() would get a narrow form of path that names another file.
bool NamesAnotherFile(const WideString& path) {
    AnsiString narrow;
    return !TryNarrowPath(path, narrow);
}

} // namespace

BinaryFile::BinaryFile() : fd_(-1) {}

BinaryFile::BinaryFile(const WideString& path, Mode mode, bool noThrow) : fd_(-1) {
    if (noThrow)
        openNoThrow(path, mode);
    else
        open(path, mode);
}

BinaryFile::~BinaryFile() { close(); }

int BinaryFile::openNoThrow(const WideString& path, Mode mode) {
    if (isOpen()) {
        errno = EINVAL;
        return -1;
    }
    // Both access bits at once is no access mode open() knows.
    if ((mode & Write) && (mode & ReadWrite)) {
        errno = EINVAL;
        return -1;
    }
    // A path whose narrow form names another file opens nothing.
    AnsiString narrow;
    if (!TryNarrowPath(path, narrow)) {
        errno = EILSEQ;
        return -1;
    }
    int flags = OpenFlags(mode);
    fd_ = RetryOnInterrupt([&] { return ::open(narrow.c_str(), flags, S_IRUSR | S_IWUSR); });
    return fd_ == -1 ? -1 : 0;
}

void BinaryFile::open(const WideString& path, Mode mode) {
    if (!isOpen() && NamesAnotherFile(path))
        exception::ThrowException(exception::InvalidArgument(), kUnit, kLineUnrepresentablePath);
    if (openNoThrow(path, mode) != 0)
        exception::ThrowException(PosixError(errno), kUnit, __LINE__);
}

void BinaryFile::close() {
    if (!isOpen())
        return;
    // Linux releases the descriptor even when close() reports EINTR; calling
    // it again could close a descriptor another thread has just been given.
    ::close(fd_);
    fd_ = -1;
}

int BinaryFile::read(void* buffer, unsigned long length) const {
    if (!isOpen())
        return -1;
    return static_cast<int>(RetryOnInterrupt([&] { return ::read(fd_, buffer, length); }));
}

int BinaryFile::readExactSize(void* buffer, unsigned long length) const {
    if (!isOpen())
        return -1;
    return ReadExactSize(fd_, buffer, length);
}

namespace {

// The shared body of the two AutoBuffer reads: extends the buffer, reads into
// the new bytes with readInto and trims what did not arrive.
template <class ReadInto>
int ReadAppending(bool open, AutoBuffer& buffer, unsigned int length, ReadInto readInto) {
    unsigned int before = buffer.Len();
    try {
        buffer.Skip(length);
    } catch (const std::exception&) {
        return -1;
    }
    int got = -1;
    if (open) {
        try {
            got = readInto(buffer.MutableData() + before);
        } catch (const std::exception&) {
            got = -1;
        }
    }
    if (got < 0) {
        buffer.UnAppend(length);
        return -1;
    }
    buffer.UnAppend(length - static_cast<unsigned int>(got));
    return got;
}

} // namespace

int BinaryFile::read(AutoBuffer& buffer, unsigned int length) const {
    return ReadAppending(isOpen(), buffer, length,
                         [&](unsigned char* into) { return read(into, length); });
}

int BinaryFile::readExactSize(AutoBuffer& buffer, unsigned int length) const {
    return ReadAppending(isOpen(), buffer, length,
                         [&](unsigned char* into) { return ReadExactSize(fd_, into, length); });
}

int BinaryFile::readByteVector(AutoBuffer& buffer, Endianness e) const {
    unsigned char prefix[kPrefixBytes];
    if (!isOpen() || ReadExactSize(fd_, prefix, kPrefixBytes) == -1)
        return -1;
    std::int32_t length = DecodePrefix(prefix, e);
    if (length < 0 || length > kLargestVector ||
        readExactSize(buffer, static_cast<unsigned int>(length)) == -1) {
        int saved = errno;
        ::lseek(fd_, -static_cast<off_t>(kPrefixBytes), SEEK_CUR);
        errno = saved;
        return -1;
    }
    return length + static_cast<int>(kPrefixBytes);
}

int BinaryFile::write(const void* buffer, unsigned long length) {
    if (!isOpen())
        return -1;
    return static_cast<int>(RetryOnInterrupt([&] { return ::write(fd_, buffer, length); }));
}

int BinaryFile::writeExactSize(const void* buffer, unsigned long length) {
    if (!isOpen())
        return -1;
    return WriteExactSize(fd_, buffer, length);
}

int BinaryFile::writeByteVector(const BufferWrapper& data, Endianness e) {
    std::int32_t length = static_cast<std::int32_t>(data.length);
    if (length < 0 || length > kLargestVector || !isOpen())
        return -1;
    unsigned char prefix[kPrefixBytes];
    EncodePrefix(length, e, prefix);
    if (WriteExactSize(fd_, prefix, kPrefixBytes) == -1)
        return -1;
    if (WriteExactSize(fd_, data.data, data.length) == -1)
        return -1;
    return length + static_cast<int>(kPrefixBytes);
}

long BinaryFile::seek(long offset, Origin origin) const {
    if (!isOpen())
        return -1;
    int whence = origin == Begin ? SEEK_SET : origin == Current ? SEEK_CUR : SEEK_END;
    return static_cast<long>(::lseek(fd_, offset, whence));
}

void BinaryFile::sync() {
    if (isOpen() && RetryOnInterrupt([&] { return ::fsync(fd_); }) == -1)
        exception::ThrowException(PosixError(), kUnit, __LINE__);
}

void BinaryFile::resize(long length) {
    if (isOpen() && RetryOnInterrupt([&] { return ::ftruncate(fd_, length); }) == -1)
        exception::ThrowException(PosixError(), kUnit, __LINE__);
}

namespace {

// Calls transfer(offset, count) for the bytes still missing until all have
// moved, repeating interrupted calls; returns how many moved, which is less
// than length after a failure or end of file (errno tells which).
template <class Transfer> unsigned long TransferAll(unsigned long length, Transfer transfer) {
    unsigned long done = 0;
    while (done != length) {
        errno = 0;
        ssize_t moved = transfer(done, length - done);
        if (moved > 0)
            done += static_cast<unsigned long>(moved);
        else if (errno != EINTR)
            break;
    }
    return done;
}

} // namespace

int BinaryFile::ReadExactSize(int fd, void* buffer, unsigned long length) {
    if (length == 0)
        return 0;
    CheckExactSize(length);
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    unsigned long done = TransferAll(length, [&](unsigned long offset, unsigned long count) {
        return ::read(fd, bytes + offset, count);
    });
    if (done == length)
        return static_cast<int>(length);
    // Put the position back where it was before the call.
    if (done != 0) {
        int saved = errno;
        ::lseek(fd, -static_cast<off_t>(done), SEEK_CUR);
        errno = saved;
    }
    return -1;
}

int BinaryFile::WriteExactSize(int fd, const void* buffer, unsigned long length) {
    if (length == 0)
        return 0;
    CheckExactSize(length);
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    unsigned long done = TransferAll(length, [&](unsigned long offset, unsigned long count) {
        return ::write(fd, bytes + offset, count);
    });
    return done == length ? static_cast<int>(length) : -1;
}

} // namespace osdep
} // namespace crux
} // namespace zv
