#ifndef ZV_CRUX_OSDEP_BINARYFILE_H
#define ZV_CRUX_OSDEP_BINARYFILE_H

// BinaryFile owns one file descriptor (-1 while closed) and closes it when
// destroyed. Most operations report failure by returning -1 and leave errno
// as the system call set it; only open, sync and resize throw. An object is
// not copyable and must not be used by two threads at once.
//
// A byte vector on disk is a 4-byte signed length L (never negative), in the
// machine's order (LittleEndian) or big-endian, followed by L bytes; there is
// no padding, magic number or checksum.

#include "crux/StringBase.h"

namespace zv {
namespace crux {

class AutoBuffer;
class BufferWrapper;

namespace osdep {

class BinaryFile {
public:
    // Write and ReadWrite exclude each other; Read alone is read-only.
    enum Mode { Read = 1, Write = 2, ReadWrite = 4, Truncate = 8, Create = 16 };
    enum Endianness { LittleEndian = 0, BigEndian = 1 };
    enum Origin { Begin = 0, Current = 1, End = 2 };

    BinaryFile();
    BinaryFile(const WideString& path, Mode mode, bool noThrow);
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // 0, or -1 with errno set (EINVAL when a file is already open, EILSEQ
    // when the path has no narrow form that names the same file, see
    // SystemPath.h). A file created here gets permission bits 0600 before
    // the creation mask.
    int openNoThrow(const WideString& path, Mode mode);
    // As openNoThrow, throwing PosixError on failure, and InvalidArgument
    // ("zv/crux/osdep/BinaryFile", line 9000) for a path that has no narrow
    // form naming the same file.
    void open(const WideString& path, Mode mode);
    void close();

    // One read: the count read, 0 at end of file, -1 on error or when closed.
    int read(void* buffer, unsigned long length) const;
    // One read appended to buffer; the buffer keeps only the bytes read.
    // Never throws.
    int read(AutoBuffer& buffer, unsigned int length) const;
    // Exactly length bytes or -1 with the file position unchanged.
    int readExactSize(void* buffer, unsigned long length) const;
    // Appends exactly length bytes or nothing. Never throws.
    int readExactSize(AutoBuffer& buffer, unsigned int length) const;
    // Appends one byte vector's bytes; L + 4, or -1 with the position and the
    // buffer unchanged.
    int readByteVector(AutoBuffer& buffer, Endianness e) const;

    int write(const void* buffer, unsigned long length);
    // Exactly length bytes or -1; bytes written before a failure stay.
    int writeExactSize(const void* buffer, unsigned long length);
    // L + 4 or -1.
    int writeByteVector(const BufferWrapper& data, Endianness e);

    // The new position, or -1 (also when closed).
    long seek(long offset, Origin origin) const;
    // Throw PosixError on failure; nothing when closed.
    void sync();
    void resize(long length);

    // Loop until length bytes have been transferred. A failure (end of file
    // included) returns -1; a failed read first moves the position back over
    // the bytes it did read. Lengths of 2^31 or more throw OutOfRange.
    static int ReadExactSize(int fd, void* buffer, unsigned long length);
    static int WriteExactSize(int fd, const void* buffer, unsigned long length);

private:
    bool isOpen() const { return fd_ != -1; }

    int fd_;
};

inline BinaryFile::Mode operator|(BinaryFile::Mode a, BinaryFile::Mode b) {
    return static_cast<BinaryFile::Mode>(static_cast<int>(a) | static_cast<int>(b));
}

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
