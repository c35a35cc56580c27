// The codec's fast paths against the plain byte-at-a-time codec
// (Utf8ReferenceCodec.h) on random text, well formed and malformed: every
// form must give the same result, write the same output (nothing beyond
// what the plain codec writes, also when it fails), leave its cursor at the
// same place and throw the same exception with the same line.
//
// Inputs end exactly where an inaccessible page begins, and so do the
// output ranges, so that a read past the end of the input or a write past
// the end of the output crashes the test instead of passing unseen.

#include "Utf8ReferenceCodec.h"

#include "crux/StringBase.h"
#include "crux/Utf8Bulk.h"
#include "crux/Utf8ToWide.h"
#include "crux/WideToUtf8.h"
#include "crux/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

using namespace zv::crux;

namespace {

// Memory whose end touches a page that cannot be read or written.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (bytes + page_ - 1) / page_ * page_;
        void* p = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(p);
        if (mprotect(base_ + usable_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~GuardedRegion() { munmap(base_, usable_ + page_); }
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    // count elements of T that end at the guard page.
    template <class T> T* Tail(size_t count) {
        return reinterpret_cast<T*>(base_ + usable_) - count;
    }

private:
    size_t page_;
    size_t usable_;
    unsigned char* base_;
};

// What one call did: its result or its exception, the output it left, and
// where its cursor ended.
struct Outcome {
    std::string thrown; // exception kind and line, empty when none
    unsigned long result = 0;
    long cursor = -1;
    std::vector<wchar_t> wide;
    std::vector<unsigned char> bytes;

    bool operator==(const Outcome& o) const {
        return thrown == o.thrown && result == o.result && cursor == o.cursor && wide == o.wide &&
               bytes == o.bytes;
    }
};

template <class T> long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

std::string Describe(const Outcome& o) {
    std::string s = o.thrown.empty() ? "result " + std::to_string(o.result) : o.thrown;
    s += ", cursor " + std::to_string(o.cursor) + ", " + std::to_string(o.wide.size()) +
         " units, " + std::to_string(o.bytes.size()) + " bytes";
    return s;
}

template <class F> Outcome Capture(F f) {
    Outcome o;
    try {
        f(o);
    } catch (const exception::Exception& e) {
        o.thrown =
            std::string(typeid(e).name()) + " " + e.getFile() + ":" + std::to_string(e.getLine());
    } catch (const utf8ref::Failure& f) {
        o.thrown = std::string(f.kind) + ":" + std::to_string(f.line);
    }
    return o;
}

// The reference throws plain Failures; the codec's exceptions are compared
// by kind and line, so both are brought to one form.
std::string Normalise(std::string thrown) {
    static const struct {
        const char* reference;
        const char* codec;
    } kKinds[] = {{"InvalidSequence:", "InvalidSequence zv/crux/Utf8ToWide:"},
                  {"BufferOverflow8:", "BufferOverflow zv/crux/Utf8ToWide:"},
                  {"BufferOverflow16:", "BufferOverflow zv/crux/WideToUtf8:"}};
    for (const auto& k : kKinds) {
        if (thrown.rfind(k.reference, 0) == 0)
            return k.codec + thrown.substr(std::strlen(k.reference));
    }
    // "N2zv4crux9exception15InvalidSequenceE zv/..." -> "InvalidSequence zv/..."
    const size_t space = thrown.find(' ');
    if (space != std::string::npos) {
        std::string type = thrown.substr(0, space);
        size_t digits = type.rfind("exception");
        if (digits != std::string::npos) {
            digits += std::strlen("exception");
            while (digits < type.size() && std::isdigit(static_cast<unsigned char>(type[digits])))
                ++digits;
            type = type.substr(digits, type.size() - digits - 1);
        }
        return type + thrown.substr(space);
    }
    return thrown;
}

void ExpectSame(Outcome expected, Outcome actual, const std::string& what) {
    expected.thrown = Normalise(expected.thrown);
    actual.thrown = Normalise(actual.thrown);
    EXPECT_TRUE(expected == actual)
        << what << ": expected " << Describe(expected) << ", got " << Describe(actual)
        << "; output differs first at " << FirstDifference(expected.wide, actual.wide) << " / "
        << FirstDifference(expected.bytes, actual.bytes);
}

// ---- random text -----------------------------------------------------------

void PutSequence(std::vector<unsigned char>& out, std::uint32_t v) {
    wchar_t unit = static_cast<wchar_t>(v);
    unsigned char bytes[6];
    const unsigned length = utf8ref::SequenceLength(unit);
    utf8ref::EncodeUnit(unit, length, bytes);
    out.insert(out.end(), bytes, bytes + length);
}

// A value of each sequence length, the boundaries of the forms more often.
std::uint32_t RandomValue(std::mt19937& rng) {
    static const std::uint32_t kEdges[] = {0x0,      0x7F,     0x80,      0x7FF,     0x800,
                                           0xD800,   0xFFFF,   0x10000,   0x10FFFF,  0x110000,
                                           0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF};
    static const std::uint32_t kBounds[] = {0x80, 0x800, 0x10000, 0x200000, 0x4000000, 0x80000000};
    if (rng() % 8 == 0)
        return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
    // Mostly the forms of real text: one to four bytes.
    const unsigned form = rng() % 16 < 14 ? rng() % 4 : 4 + rng() % 2;
    const std::uint32_t low = form == 0 ? 0 : kBounds[form - 1];
    return low + rng() % (kBounds[form] - low);
}

// One malformed piece: every way the decoding table rejects input.
void PutMalformed(std::vector<unsigned char>& out, std::mt19937& rng) {
    static const std::vector<std::vector<unsigned char>> kPieces = {
        {0x80},
        {0xBF},
        {0xC0, 0x80},
        {0xC1, 0xBF},
        {0xC3, 0x41},
        {0xE0, 0x80, 0x80},
        {0xE0, 0x9F, 0xBF},
        {0xE2, 0x82, 0x41},
        {0xE2, 0x41, 0x82},
        {0xF0, 0x8F, 0xBF, 0xBF},
        {0xF4, 0x8F, 0xBF, 0x41},
        {0xF8, 0x87, 0xBF, 0xBF, 0xBF},
        {0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF},
        {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0x00},
        {0xFE},
        {0xFF},
        {0xC3},
        {0xE2, 0x82},
        {0xF4, 0x8F, 0xBF}};
    const auto& piece = kPieces[rng() % kPieces.size()];
    out.insert(out.end(), piece.begin(), piece.end());
}

// Text of ASCII runs (long enough for the block paths) and sequences, with
// a malformed piece somewhere in some, or cut short at the end in others.
std::vector<unsigned char> RandomUtf8(std::mt19937& rng) {
    std::vector<unsigned char> text;
    // Sometimes a long ASCII start, after which the allocating decoder
    // sizes its array by the bytes and must still come out exact.
    if (rng() % 6 == 0)
        text.assign(250 + rng() % 20, 'x');
    // Now and then a start long enough for the allocating decoder to
    // estimate its result from it, of one form, so that the rest may need
    // more room or less.
    if (rng() % 50 == 0) {
        const std::uint32_t base = rng() % 2 ? 0x4E00 : 0x41;
        for (int i = 0, count = base == 0x41 ? 4200 : 1500; i < count; ++i)
            PutSequence(text, base + rng() % 26);
    }
    const unsigned pieces = rng() % 24;
    const unsigned mode = rng() % 10; // 0-5 well formed, 6-8 malformed, 9 cut short
    const unsigned faultAt = pieces ? rng() % pieces : 0;
    for (unsigned i = 0; i < pieces; ++i) {
        if (mode >= 6 && mode <= 8 && i == faultAt)
            PutMalformed(text, rng);
        const unsigned kind = rng() % 3;
        if (kind == 0) {
            const unsigned run = rng() % 40;
            for (unsigned k = 0; k < run; ++k)
                text.push_back(static_cast<unsigned char>(0x20 + rng() % 0x5F));
        } else if (kind == 1) {
            // Letters and two-byte letters mixed, as in European text.
            const unsigned run = 1 + rng() % 30;
            for (unsigned k = 0; k < run; ++k)
                PutSequence(text, rng() % 3 ? 'a' + rng() % 26 : 0xC0 + rng() % 0x700);
        } else {
            const unsigned run = 1 + rng() % 12;
            for (unsigned k = 0; k < run; ++k)
                PutSequence(text, RandomValue(rng));
        }
    }
    if (mode == 9) {
        std::vector<unsigned char> last;
        PutSequence(last, 0x800 + rng() % 0x7FFF0000);
        text.insert(text.end(), last.begin(), last.end() - 1 - rng() % (last.size() - 1));
    }
    return text;
}

std::vector<wchar_t> RandomWide(std::mt19937& rng) {
    std::vector<wchar_t> text;
    if (rng() % 6 == 0)
        text.assign(250 + rng() % 20, L'x');
    // Now and then a start long enough for the encoders to estimate their
    // result from it, of one form, so that the rest may need more or less.
    if (rng() % 50 == 0) {
        const std::uint32_t base = rng() % 2 ? 0x4E00 : 0x41;
        for (int i = 0; i < 4200; ++i)
            text.push_back(static_cast<wchar_t>(base + rng() % 26));
    }
    const unsigned pieces = rng() % 24;
    for (unsigned i = 0; i < pieces; ++i) {
        const unsigned run = rng() % 3 == 0 ? rng() % 40 : 1 + rng() % 12;
        const bool ascii = rng() % 3 == 0;
        for (unsigned k = 0; k < run; ++k) {
            std::uint32_t v = ascii ? 0x20 + rng() % 0x5F : RandomValue(rng);
            if (!ascii && rng() % 40 == 0)
                v = 0x80000000u + rng() % 0x7FFFFFFF; // no form: "?"
            text.push_back(static_cast<wchar_t>(v));
        }
    }
    return text;
}

// Output room to try: none, a little, about what is needed, more than enough.
std::vector<unsigned long> Rooms(unsigned long needed, std::mt19937& rng) {
    std::vector<unsigned long> rooms = {needed, needed + 3,
                                        static_cast<unsigned long>(rng() % (needed + 2))};
    if (needed > 0)
        rooms.push_back(needed - 1);
    return rooms;
}

const int kRounds = 3000;

} // namespace

TEST(Utf8FastPath, DecodingMatchesThePlainDecoder) {
    std::mt19937 rng(1234);
    const wchar_t kFill = static_cast<wchar_t>(0x5A5A5A5A);
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<unsigned char> text = RandomUtf8(rng);
        const std::string name = "round " + std::to_string(round);
        GuardedRegion in(text.size() + 1);
        unsigned char* first = in.Tail<unsigned char>(text.size());
        if (!text.empty())
            std::memcpy(first, text.data(), text.size());
        const unsigned char* last = first + text.size();

        ExpectSame(Capture([&](Outcome& o) { o.result = utf8ref::Length(first, last); }),
                   Capture([&](Outcome& o) { o.result = GetUtf8StringLength(first, last); }),
                   name + ", length");
        unsigned long leads = 0;
        for (unsigned char b : text)
            leads += (b & 0xC0) != 0x80;
        EXPECT_EQ(leads, CountUtf8LeadBytes(first, last)) << name;

        for (unsigned long room : Rooms(text.size(), rng)) {
            GuardedRegion outRegion((room + 1) * sizeof(wchar_t));
            wchar_t* out = outRegion.Tail<wchar_t>(room);
            auto range = [&](bool reference, bool noOverflow) {
                return Capture([&](Outcome& o) {
                    std::fill(out, out + room, kFill);
                    const unsigned char* cursor = first;
                    try {
                        if (reference) {
                            const unsigned long n = utf8ref::Decode(cursor, last, out, out + room);
                            if (!noOverflow && cursor < last)
                                throw utf8ref::Failure{"BufferOverflow8", 298};
                            o.result = n;
                        } else if (noOverflow) {
                            o.result = Utf8ToWideNoOverflow(cursor, last, out, out + room);
                        } else {
                            o.result = Utf8ToWide(first, last, out, out + room);
                        }
                    } catch (...) {
                        o.wide.assign(out, out + room);
                        o.cursor = noOverflow ? cursor - first : -1;
                        throw;
                    }
                    o.wide.assign(out, out + room);
                    o.cursor = noOverflow ? cursor - first : -1;
                });
            };
            const std::string what = name + ", room " + std::to_string(room);
            ExpectSame(range(true, false), range(false, false), what + ", range form");
            ExpectSame(range(true, true), range(false, true), what + ", no overflow");
        }

        const Outcome expected =
            Capture([&](Outcome& o) { o.wide = utf8ref::DecodeAll(first, last); });
        ExpectSame(expected, Capture([&](Outcome& o) {
                       std::unique_ptr<wchar_t[]> a(Utf8ToWide(first, text.size()));
                       o.wide.assign(a.get(), a.get() + leads);
                       EXPECT_EQ(0, a[leads]) << name;
                   }),
                   name + ", allocating");
        ExpectSame(expected, Capture([&](Outcome& o) {
                       const Utf8String utf8(first, static_cast<unsigned int>(text.size()));
                       const WideString wide(kConvertTag, utf8);
                       EXPECT_EQ(wide.length(), wide.capacity()) << name;
                       o.wide.assign(wide.begin(), wide.end());
                   }),
                   name + ", string");
    }
}

TEST(Utf8FastPath, EncodingMatchesThePlainEncoder) {
    std::mt19937 rng(4321);
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<wchar_t> text = RandomWide(rng);
        const std::string name = "round " + std::to_string(round);
        GuardedRegion in((text.size() + 1) * sizeof(wchar_t));
        wchar_t* first = in.Tail<wchar_t>(text.size());
        std::copy(text.begin(), text.end(), first);
        const wchar_t* last = first + text.size();

        const unsigned long bytes = utf8ref::EncodingBytes(first, last, ~0ul);
        EXPECT_EQ(bytes, GetUtf8EncodingBytes(first, last)) << name;
        const unsigned long limit = rng() % (bytes + 2);
        EXPECT_EQ(utf8ref::EncodingBytes(first, last, limit),
                  GetUtf8EncodingBytesWithBufferLimit(first, last, limit))
            << name << ", limit " << limit;

        for (unsigned long room : Rooms(bytes, rng)) {
            GuardedRegion outRegion(room + 1);
            unsigned char* out = outRegion.Tail<unsigned char>(room);
            auto range = [&](bool reference, bool noOverflow) {
                return Capture([&](Outcome& o) {
                    std::fill(out, out + room, 0xA5);
                    const wchar_t* cursor = first;
                    try {
                        if (reference) {
                            const unsigned long n = utf8ref::Encode(cursor, last, out, out + room);
                            if (!noOverflow && cursor < last)
                                throw utf8ref::Failure{"BufferOverflow16", 262};
                            o.result = n;
                        } else if (noOverflow) {
                            o.result = WideToUtf8NoOverflow(cursor, last, out, out + room);
                        } else {
                            o.result = WideToUtf8(first, last, out, out + room);
                        }
                    } catch (...) {
                        o.bytes.assign(out, out + room);
                        throw;
                    }
                    o.bytes.assign(out, out + room);
                    o.cursor = noOverflow ? cursor - first : -1;
                });
            };
            const std::string what = name + ", room " + std::to_string(room);
            ExpectSame(range(true, false), range(false, false), what + ", range form");
            ExpectSame(range(true, true), range(false, true), what + ", no overflow");
        }

        std::vector<unsigned char> expected(bytes);
        const wchar_t* cursor = first;
        utf8ref::Encode(cursor, last, expected.data(), expected.data() + bytes);
        std::unique_ptr<unsigned char[]> allocated(WideToUtf8(first, last));
        EXPECT_EQ(expected, std::vector<unsigned char>(allocated.get(), allocated.get() + bytes))
            << name;
        EXPECT_EQ(0, allocated[bytes]) << name;
        const Utf8String utf8(kConvertTag,
                              WideString(first, static_cast<unsigned int>(text.size())));
        EXPECT_EQ(expected, std::vector<unsigned char>(utf8.begin(), utf8.end())) << name;
        EXPECT_EQ(utf8.length(), utf8.capacity()) << name;
    }
}

// The allocating forms size their result from the text's start; a text
// whose rest needs more room, or less, must come out the same, and a fault
// in the rest must be reported as counting first reported it.
TEST(Utf8FastPath, AllocatingFormsSizeTextsUnlikeTheirStart) {
    std::mt19937 rng(99);
    const struct {
        const char* name;
        std::uint32_t startBase;
        std::uint32_t restBase;
    } shapes[] = {{"CJK, then ASCII", 0x4E00, 'a'},
                  {"ASCII, then CJK", 'a', 0x4E00},
                  {"two-byte, then emoji", 0x100, 0x1F600}};
    const std::vector<std::vector<unsigned char>> endings = {
        {}, {0xE2, 0x82}, {0x80}, {0xC3, 0x41}, {0xF0, 0x8F, 0xBF, 0xBF}};
    for (const auto& shape : shapes) {
        for (const auto& ending : endings) {
            std::vector<unsigned char> text;
            for (int i = 0; i < 25000; ++i)
                PutSequence(text, shape.startBase + rng() % 26);
            for (int i = 0; i < 15000; ++i)
                PutSequence(text, shape.restBase + rng() % 26);
            text.insert(text.end(), ending.begin(), ending.end());
            const std::string name =
                std::string(shape.name) + ", ending of " + std::to_string(ending.size()) + " bytes";
            const unsigned char* first = text.data();
            const unsigned char* last = first + text.size();
            const Outcome expected =
                Capture([&](Outcome& o) { o.wide = utf8ref::DecodeAll(first, last); });
            ExpectSame(expected, Capture([&](Outcome& o) {
                           std::unique_ptr<wchar_t[]> a(Utf8ToWide(first, text.size()));
                           o.wide.assign(a.get(), a.get() + expected.wide.size());
                       }),
                       name + ", allocating decoder");
            if (!expected.thrown.empty())
                continue;
            std::vector<wchar_t> wide = expected.wide;
            std::unique_ptr<unsigned char[]> encoded(
                WideToUtf8(wide.data(), wide.data() + wide.size()));
            EXPECT_EQ(0, std::memcmp(first, encoded.get(), text.size()) | encoded[text.size()])
                << name << ", allocating encoder";
            const Utf8String utf8(kConvertTag,
                                  WideString(wide.data(), static_cast<unsigned int>(wide.size())));
            EXPECT_TRUE(utf8.length() == text.size() && utf8.capacity() == text.size() &&
                        std::equal(first, last, utf8.begin()))
                << name << ", string encoder";
        }
    }
}
