#pragma once

// Shared checks for the string tests: an expected exception with its exact
// message and throw-site stamp.

#include "crux/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace stringtest {

// Runs f and expects exactly an ExceptionT whose what(), file and line are
// those given (file null: never stamped).
template <class ExceptionT, class F>
void ExpectThrown(F f, const char* what, const char* file, int line) {
    try {
        f();
        ADD_FAILURE() << "nothing thrown, expected " << what;
    } catch (const ExceptionT& e) {
        EXPECT_STREQ(what, e.what());
        if (file)
            EXPECT_STREQ(file, e.getFile());
        else
            EXPECT_EQ(nullptr, e.getFile());
        EXPECT_EQ(line, e.getLine());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception: " << e.what();
    }
}

inline const char* const kOffsetMessage = "Out of range: String offset out of range";
inline const char* const kStringUnit = "zv/crux/StringBase";

} // namespace stringtest
