/*
 * Throws the library's exceptions through ThrowException and checks what handlers can see: text,
 * numeric code, and the file and line stamped on at the throw. A table drives the bulk of it, each
 * row holding a function that raises one exception along with the expected values. The other tests
 * fix which base classes catch which exceptions, that a copy outlives its handler, and how
 * operating system error numbers turn into library codes.
 */
#include "crux/exception/AccessDenied.h"
#include "crux/exception/BoundExceeded2.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/DeserializationError.h"
#include "crux/exception/FileAlreadyExists.h"
#include "crux/exception/FileReadFailed.h"
#include "crux/exception/FileWriteFailed.h"
#include "crux/exception/InvalidArgument2.h"
#include "crux/exception/InvalidLocale.h"
#include "crux/exception/InvalidSequence.h"
#include "crux/exception/NonexistentException.h"
#include "crux/exception/ObjectAlreadyExists.h"
#include "crux/exception/OutOfRange2.h"
#include "crux/osdep/PosixError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

using namespace zv::crux;
using namespace zv::crux::exception;

namespace {

struct Row {
    const char* name;
    std::function<void()> raise;
    const char* what;
    unsigned int code;
};

// The exception is captured by value with its concrete type, so it isn't sliced to a base and each
// call throws a fresh one. The table test relies on that, since it calls every function twice.
template <class E> std::function<void()> Raising(E e, int line) {
    return [e, line] { ThrowException(e, "zv/crux/test", line); };
}

} // namespace

TEST(ExceptionTest, EveryClassReportsItsTextCodeAndStampThroughBothBases) {
    const Row rows[] = {
        {"OutOfRange", Raising(OutOfRange(), 1), "Out of range", 0x8ABC7007},
        {"OutOfRange2", Raising(OutOfRange2("String offset out of range"), 2),
         "Out of range: String offset out of range", 0x8ABC7007},
        {"BoundExceeded2", Raising(BoundExceeded2("Resulting string too large"), 3),
         "A request was made that would exceed the bounds: Resulting string too large", 0x8ABC7007},
        {"ObjectAlreadyExists", Raising(ObjectAlreadyExists(), 4), "Object already exists",
         0x8ABC7009},
        {"NonexistentException", Raising(NonexistentException(), 5), "The object does not exist",
         0x8ABC700A},
        {"InvalidArgument", Raising(InvalidArgument(), 6), "Invalid argument(s)", 0x8ABC700F},
        {"InvalidArgument2", Raising(InvalidArgument2("bad locale"), 7),
         "Invalid argument(s): bad locale", 0x8ABC700F},
        {"FileWriteFailed", Raising(FileWriteFailed(), 8), "Write file operation failed",
         0x8ABC7011},
        {"FileReadFailed", Raising(FileReadFailed(), 9), "Read file operation failed", 0x8ABC7012},
        {"DeserializationError", Raising(DeserializationError(), 10), "Failed to deserialize",
         0x8ABC7014},
        {"BufferOverflow", Raising(BufferOverflow(), 11), "Buffer overflowed", 0x8ABC7017},
        {"FileAlreadyExists", Raising(FileAlreadyExists(), 12), "File already exists", 0x8ABC701B},
        {"InvalidLocale", Raising(InvalidLocale(), 13), "Invalid locale", 0x8ABC7024},
        {"InvalidSequence", Raising(InvalidSequence(), 14), "Invalid UTF8 encoding sequence",
         0x8ABC7030},
        {"AccessDenied", Raising(AccessDenied(WideString(L"/tmp/x")), 15), "Access denied: /tmp/x",
         0x8ABC7019},
        {"AccessDeniedEmptyPath", Raising(AccessDenied(WideString()), 16),
         "Access denied: ", 0x8ABC7019},
        {"OSException", Raising(osdep::OSException(), 17), "Unknown error", 42},
        {"PosixError", Raising(osdep::PosixError("no entry", ENOENT), 18), "no entry", 7},
    };
    // The line stamps in the table count up from 1 in row order, so this counter predicts them. A
    // row inserted in the middle means renumbering the rows after it.
    int line = 0;
    for (const Row& row : rows) {
        ++line;
        SCOPED_TRACE(row.name);
        try {
            row.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const Exception& e) {
            EXPECT_STREQ(row.what, e.what());
            // Codes like 0x8ABC7007 don't fit a signed 32-bit int, so the table keeps them
            // unsigned and the cast yields the negative value that getErrorCode() returns.
            EXPECT_EQ(static_cast<int>(row.code), e.getErrorCode());
            EXPECT_STREQ("zv/crux/test", e.getFile());
            EXPECT_EQ(line, e.getLine());
        }
        // The second throw goes to a std::exception handler, where what() has to give the same
        // text through the standard interface.
        try {
            row.raise();
        } catch (const std::exception& e) {
            EXPECT_STREQ(row.what, e.what());
        }
    }
}

TEST(ExceptionTest, LibraryCodesAreNegativeAsSigned) {
    // 0x8ABC7007 is 2327605255 unsigned; less 2^32 that is -1967362041.
    EXPECT_EQ(-1967362041, OutOfRange().getErrorCode());
}

TEST(ExceptionTest, UnstampedObjectHasNoSource) {
    InvalidArgument e;
    EXPECT_EQ(0, e.getLine());
    EXPECT_EQ(nullptr, e.getFile());
}

TEST(ExceptionTest, OutOfRangeHandlerCatchesOutOfRange2ButNotBoundExceeded2) {
    bool caughtAsOutOfRange = false;
    try {
        ThrowException(OutOfRange2("x"), "u", 1);
    } catch (const OutOfRange&) {
        caughtAsOutOfRange = true;
    }
    EXPECT_TRUE(caughtAsOutOfRange);

    bool caughtAsBound = false;
    try {
        // The inner handler would take the exception if it were an OutOfRange; otherwise it
        // travels on to the outer one. Both families share one error code, so only the type tells
        // them apart.
        try {
            ThrowException(BoundExceeded2("x"), "u", 1);
        } catch (const OutOfRange&) {
            ADD_FAILURE() << "BoundExceeded2 is no OutOfRange";
        }
    } catch (const BoundExceeded& e) {
        caughtAsBound = true;
        EXPECT_EQ(OutOfRange().getErrorCode(), e.getErrorCode());
    }
    EXPECT_TRUE(caughtAsBound);
}

TEST(ExceptionTest, InvalidArgumentHandlerCatchesInvalidArgument2) {
    try {
        ThrowException(InvalidArgument2("d"), "u", 1);
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(static_cast<int>(0x8ABC700Fu), e.getErrorCode());
        // Returning from the handler is the passing path; FAIL() is reached when the throw did not
        // happen.
        return;
    }
    FAIL();
}

TEST(ExceptionTest, CaughtCopyKeepsMessageCodeAndStamp) {
    // The default constructor fills this object from the current errno, so the assignment has to
    // replace every part of it. The checks run after the handler has ended and the thrown object
    // may be gone, so the message must not depend on that object's lifetime.
    osdep::PosixError copy;
    try {
        ThrowException(osdep::PosixError(EACCES), "zv/crux/osdep/path", 321);
    } catch (const osdep::PosixError& e) {
        copy = e;
    }
    EXPECT_STREQ(std::strerror(EACCES), copy.what());
    EXPECT_EQ(static_cast<unsigned int>(EACCES), copy.whatcode());
    EXPECT_EQ(42, copy.getErrorCode());
    EXPECT_STREQ("zv/crux/osdep/path", copy.getFile());
    EXPECT_EQ(321, copy.getLine());
}

TEST(PosixErrorTest, CodeMapping) {
    const struct {
        int errnum;
        // Among these, ENOENT has a code of its own, 7, and 0 stays 0, while EACCES and EINTR
        // share 42. whatcode() keeps the original number, so the two can still be told apart.
        int code;
    } rows[] = {{0, 0}, {ENOENT, 7}, {EACCES, 42}, {EINTR, 42}};
    for (const auto& row : rows) {
        osdep::PosixError e(row.errnum);
        EXPECT_EQ(row.code, e.getErrorCode()) << row.errnum;
        EXPECT_EQ(static_cast<unsigned int>(row.errnum), e.whatcode());
        EXPECT_STREQ(std::strerror(row.errnum), e.what());
    }
}

TEST(PosixErrorTest, DefaultReadsErrno) {
    // errno is set directly before the construction, because any library call in between could
    // change it.
    errno = ENOENT;
    osdep::PosixError e;
    EXPECT_EQ(static_cast<unsigned int>(ENOENT), e.whatcode());
    EXPECT_EQ(7, e.getErrorCode());
}

TEST(OSExceptionTest, DefaultIsUnknownErrorWithCodeZero) {
    osdep::OSException e;
    EXPECT_STREQ("Unknown error", e.what());
    EXPECT_EQ(0u, e.whatcode());
    // A default OSException has whatcode() 0 but code 42, unlike PosixError(0), whose code is 0.
    EXPECT_EQ(42, e.getErrorCode());
    osdep::OSException given("boom", 99);
    EXPECT_STREQ("boom", given.what());
    EXPECT_EQ(99u, given.whatcode());
}
