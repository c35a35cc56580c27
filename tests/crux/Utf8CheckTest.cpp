// The strict UTF-8 test: every form the Unicode standard allows, and the
// forms it does not (overlong, surrogates, above U+10FFFF, cut short).
#include "crux/Utf8Check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Check(const std::string& bytes) {
    const unsigned char* first = reinterpret_cast<const unsigned char*>(bytes.data());
    return zv::crux::IsWellFormedUtf8(first, first + bytes.size());
}

TEST(Utf8Check, AcceptsWellFormedTextOnly) {
    struct {
        const char* name;
        std::string bytes;
        bool valid;
    } rows[] = {
        {"empty", "", true},
        {"ASCII with a zero byte", std::string("a\0b", 3), true},
        {"smallest and largest of each length",
         "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"
         "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         true},
        {"around the surrogates", "\xed\x9f\xbf\xee\x80\x80", true},
        {"lone continuation byte", "\x80", false},
        {"overlong two bytes", "\xc1\xbf", false},
        {"overlong three bytes", "\xe0\x9f\xbf", false},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"five-byte form", "\xf8\x88\x80\x80\x80", false},
        {"FE and FF", "\xfe\xff", false},
        {"cut short at the end", "ok\xe2\x82", false},
        {"a lead byte before ASCII", "\xc3(", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.valid, Check(row.bytes)) << row.name;
}

} // namespace
