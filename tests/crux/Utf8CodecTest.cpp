// The UTF-8 codec: the encoding table row by row, the malformed forms with
// the lines they report, and the buffer rules of the range converters.

#include "crux/Utf8ToWide.h"
#include "crux/WideToUtf8.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/InvalidSequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zv::crux;
using Bytes = std::vector<unsigned char>;

namespace {

struct EncodingRow {
    const char* name;
    unsigned int value;
    Bytes bytes;
};

const EncodingRow kEncodingTable[] = {
    {"nul", 0x0, {0x00}},
    {"ascii top", 0x7F, {0x7F}},
    {"two-byte low", 0x80, {0xC2, 0x80}},
    {"e acute", 0xE9, {0xC3, 0xA9}},
    {"two-byte top", 0x7FF, {0xDF, 0xBF}},
    {"three-byte low", 0x800, {0xE0, 0xA0, 0x80}},
    {"euro", 0x20AC, {0xE2, 0x82, 0xAC}},
    {"surrogate", 0xD800, {0xED, 0xA0, 0x80}},
    {"three-byte top", 0xFFFF, {0xEF, 0xBF, 0xBF}},
    {"four-byte low", 0x10000, {0xF0, 0x90, 0x80, 0x80}},
    {"unicode top", 0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
    {"above unicode", 0x110000, {0xF4, 0x90, 0x80, 0x80}},
    {"four-byte top", 0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
    {"five-byte low", 0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
    {"five-byte top", 0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
    {"six-byte low", 0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
    {"six-byte top", 0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
};

template <typename F>
void ExpectThrowAt(F&& f, const char* file, int line, const std::string& what) {
    bool thrown = false;
    try {
        f();
    } catch (const zv::crux::exception::Exception& e) {
        thrown = true;
        EXPECT_STREQ(file, e.getFile()) << what;
        EXPECT_EQ(line, e.getLine()) << what;
    }
    EXPECT_TRUE(thrown) << what;
}

Bytes Encode(const std::wstring& w) {
    std::unique_ptr<unsigned char[]> p(WideToUtf8(w.data(), w.data() + w.size()));
    return Bytes(p.get(), p.get() + GetUtf8EncodingBytes(w.data(), w.data() + w.size()));
}

std::wstring Decode(const Bytes& b) {
    std::unique_ptr<wchar_t[]> p(Utf8ToWide(b.data(), b.size()));
    return std::wstring(p.get(), GetUtf8StringLength(b.data(), b.data() + b.size()));
}

} // namespace

TEST(Utf8Codec, EveryRowOfTheEncodingTableRoundTrips) {
    for (const EncodingRow& row : kEncodingTable) {
        const std::wstring w(1, static_cast<wchar_t>(row.value));
        EXPECT_EQ(row.bytes, Encode(w)) << row.name;
        EXPECT_EQ(w, Decode(row.bytes)) << row.name;

        wchar_t c = -1;
        const unsigned char* next =
            ConvertNextUtf8Character(row.bytes.data(), row.bytes.data() + row.bytes.size(), c);
        EXPECT_EQ(row.bytes.data() + row.bytes.size(), next) << row.name;
        EXPECT_EQ(static_cast<wchar_t>(row.value), c) << row.name;
    }
}

TEST(Utf8Codec, UnitsWithoutAFormEncodeAsQuestionMark) {
    const std::wstring w = {L'a', static_cast<wchar_t>(0x80000000u), static_cast<wchar_t>(-1)};
    EXPECT_EQ((Bytes{'a', '?', '?'}), Encode(w));
    EXPECT_EQ(3u, GetUtf8EncodingBytes(w.c_str()));
}

TEST(Utf8Codec, MalformedSequencesThrowWithTheLineOfTheirForm) {
    struct Row {
        const char* name;
        Bytes bytes;
        int line;
    };
    const Row rows[] = {
        {"overlong two-byte C0", {0xC0, 0x80}, 61},
        {"overlong two-byte C1", {0xC1, 0xBF}, 61},
        {"lone continuation", {0x80}, 61},
        {"continuation after ascii", {'a', 0xBF}, 61},
        {"two-byte without continuation", {0xC3, 0x41}, 61},
        {"overlong three-byte", {0xE0, 0x80, 0x80}, 75},
        {"overlong three-byte top", {0xE0, 0x9F, 0xBF}, 75},
        {"three-byte bad third", {0xE2, 0x82, 0x41}, 75},
        {"overlong four-byte", {0xF0, 0x80, 0x80, 0x80}, 94},
        {"overlong four-byte top", {0xF0, 0x8F, 0xBF, 0xBF}, 94},
        {"overlong five-byte", {0xF8, 0x87, 0xBF, 0xBF, 0xBF}, 136},
        {"overlong six-byte", {0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}, 136},
        {"six-byte bad last", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0x00}, 136},
        {"FE", {0xFE}, 150},
        {"FF after text", {'x', 0xFF, 'y'}, 150},
    };
    for (const Row& row : rows) {
        const unsigned char* first = row.bytes.data();
        const unsigned char* last = first + row.bytes.size();
        ExpectThrowAt([&] { GetUtf8StringLength(first, last); }, "zv/crux/Utf8ToWide", row.line,
                      std::string("length: ") + row.name);
        ExpectThrowAt([&] { delete[] Utf8ToWide(first, row.bytes.size()); }, "zv/crux/Utf8ToWide",
                      row.line, std::string("allocating: ") + row.name);
        wchar_t out[8];
        ExpectThrowAt([&] { Utf8ToWide(first, last, out, out + 8); }, "zv/crux/Utf8ToWide",
                      row.line, std::string("range: ") + row.name);
        EXPECT_THROW(Utf8ToWide(first, last, out, out + 8), zv::crux::exception::InvalidSequence)
            << row.name;
    }
}

TEST(Utf8Codec, SequencesCutShortByTheEndAreMalformed) {
    // Each input ends inside its last sequence; the buffer holds exactly the
    // given bytes, so a read past the end would show under ASan.
    const Bytes cut[] = {
        {0xC3}, {'a', 0xE2, 0x82}, {0xF4, 0x8F, 0xBF}, {0xFC, 0x84, 0x80, 0x80, 0x80}};
    for (const Bytes& b : cut) {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[b.size()]);
        std::memcpy(exact.get(), b.data(), b.size());
        const unsigned char* first = exact.get();
        const unsigned char* last = first + b.size();
        ExpectThrowAt([&] { GetUtf8StringLength(first, last); }, "zv/crux/Utf8ToWide", 171,
                      "length");
        const unsigned char* lastStart = first + (b[0] == 'a' ? 1 : 0);
        wchar_t c;
        ExpectThrowAt([&] { ConvertNextUtf8Character(lastStart, last, c); }, "zv/crux/Utf8ToWide",
                      322, "next character");
        wchar_t out[8];
        EXPECT_THROW(Utf8ToWide(first, last, out, out + 8), zv::crux::exception::InvalidSequence);
    }
}

TEST(Utf8Codec, LengthAndNextCharacterAtTheEdges) {
    const unsigned char eAcute[] = {0xC3, 0xA9};
    EXPECT_EQ(1u, GetUtf8StringLength(eAcute, eAcute + 2));
    EXPECT_EQ(0u, GetUtf8StringLength(nullptr, eAcute));

    wchar_t c = L'x';
    EXPECT_EQ(eAcute + 2, ConvertNextUtf8Character(eAcute + 2, eAcute + 2, c));
    EXPECT_EQ(0, c);
    c = L'x';
    EXPECT_EQ(nullptr, ConvertNextUtf8Character(nullptr, nullptr, c));
    EXPECT_EQ(0, c);

    EXPECT_EQ(0u, GetUtf8EncodingBytes(nullptr));
    EXPECT_EQ(0u, GetUtf8EncodingBytes(nullptr, nullptr));
}

TEST(Utf8Codec, EncodingStopsAtWholeCharactersThatFit) {
    const wchar_t twoAcutes[] = {0xE9, 0xE9};
    unsigned char out[3] = {0, 0, 0};
    const wchar_t* cursor = twoAcutes;
    EXPECT_EQ(2u, WideToUtf8NoOverflow(cursor, twoAcutes + 2, out, out + 3));
    EXPECT_EQ(twoAcutes + 1, cursor);
    EXPECT_EQ(0, out[2]);

    ExpectThrowAt([&] { WideToUtf8(twoAcutes, twoAcutes + 2, out, out + 3); }, "zv/crux/WideToUtf8",
                  262, "range encoder overflow");
    // What fitted before the failure stays in the output.
    EXPECT_EQ(0xC3, out[0]);
    EXPECT_EQ(0xA9, out[1]);

    const wchar_t mixed[] = {0xE9, L'a', 0x20AC};
    EXPECT_EQ(3u, GetUtf8EncodingBytesWithBufferLimit(mixed, mixed + 3, 4));
    EXPECT_EQ(6u, GetUtf8EncodingBytesWithBufferLimit(mixed, mixed + 3, 6));
    EXPECT_EQ(0u, GetUtf8EncodingBytesWithBufferLimit(mixed, mixed + 3, 1));
}

TEST(Utf8Codec, DecodingStopsWhenTheOutputIsFull) {
    const unsigned char text[] = {'a', 0xC3, 0xA9, 'b'};
    wchar_t out[2];
    const unsigned char* cursor = text;
    EXPECT_EQ(2u, Utf8ToWideNoOverflow(cursor, text + 4, out, out + 2));
    EXPECT_EQ(text + 3, cursor);
    EXPECT_EQ(0xE9, out[1]);
    ExpectThrowAt([&] { Utf8ToWide(text, text + 4, out, out + 2); }, "zv/crux/Utf8ToWide", 298,
                  "range decoder overflow");
}

TEST(Utf8Codec, OutputRangeRules) {
    const wchar_t w[] = {L'a'};
    const unsigned char u[] = {'a'};
    unsigned char bytes[4];
    wchar_t units[4];

    ExpectThrowAt([&] { WideToUtf8(w, w + 1, nullptr, bytes); }, "zv/crux/WideToUtf8", 230,
                  "null output, encoder");
    ExpectThrowAt([&] { WideToUtf8(w, w + 1, bytes + 2, bytes); }, "zv/crux/WideToUtf8", 230,
                  "reversed output, encoder");
    ExpectThrowAt([&] { Utf8ToWide(u, u + 1, nullptr, units); }, "zv/crux/Utf8ToWide", 272,
                  "null output, decoder");
    const unsigned char* cursor = u;
    ExpectThrowAt([&] { Utf8ToWideNoOverflow(cursor, u + 1, units + 2, units); },
                  "zv/crux/Utf8ToWide", 272, "reversed output, decoder");

    // An empty output range converts nothing; only a non-empty input overflows.
    EXPECT_EQ(0u, WideToUtf8(w, w, bytes, bytes));
    EXPECT_THROW(WideToUtf8(w, w + 1, bytes, bytes), zv::crux::exception::BufferOverflow);
    EXPECT_EQ(0u, Utf8ToWide(u, u, units, units));
    EXPECT_THROW(Utf8ToWide(u, u + 1, units, units), zv::crux::exception::BufferOverflow);
    EXPECT_EQ(0u, Utf8ToWide(nullptr, u + 1, units, units + 4));
    EXPECT_EQ(0u, WideToUtf8(nullptr, w + 1, bytes, bytes + 4));
}

TEST(Utf8Codec, AllocatingConvertersTerminateTheirArrays) {
    std::unique_ptr<unsigned char[]> none(WideToUtf8(static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(0, none[0]);
    std::unique_ptr<unsigned char[]> text(WideToUtf8(L"a\u00e9\u20ac"));
    EXPECT_STREQ("a\xc3\xa9\xe2\x82\xac", reinterpret_cast<const char*>(text.get()));

    std::unique_ptr<wchar_t[]> noWide(Utf8ToWide(nullptr, 5));
    EXPECT_EQ(0, noWide[0]);
    const unsigned char utf8[] = {'a', 0xE2, 0x82, 0xAC, 'z'};
    std::unique_ptr<wchar_t[]> wide(Utf8ToWide(utf8, sizeof utf8));
    EXPECT_STREQ(L"a\u20acz", wide.get());
}
