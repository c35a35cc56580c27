#pragma once

// Root of the foundation library's exception hierarchy.
//
// Every failure of the foundation is thrown as a class derived from
// Exception, always through ThrowException, which stamps the object with
// the source unit and line of the throw site. Exception objects are plain
// values: copying one copies its message, code and stamp. The file pointer
// refers to a static string and is never owned.

#include <exception>

namespace zv {
namespace crux {
namespace exception {

class Exception : public std::exception {
public:
    Exception() noexcept : mLine(0), mFile(nullptr) {}
    ~Exception() override = default;

    const char* what() const noexcept override = 0;
    virtual int getErrorCode() const = 0;

    // Line of the throw site; 0 when never stamped.
    int getLine() const { return mLine; }
    // Source unit of the throw site; null when never stamped.
    const char* getFile() const { return mFile; }

    void setSource(const char* file, int line) {
        mFile = file;
        mLine = line;
    }

private:
    int mLine;
    const char* mFile;
};

// The one throwing routine of the library: stamps the exception with the
// throw site and throws it by value.
template <class ExceptionT>
[[noreturn]] void ThrowException(ExceptionT e, const char* file, int line) {
    e.setSource(file, line);
    throw e;
}

} // namespace exception
} // namespace crux
} // namespace zv
