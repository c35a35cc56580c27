// The foundation library side by side with its peers, in one run:
//
//  - the UTF-8 codec against glibc iconv (UTF-8 <-> WCHAR_T) on generated
//    text of four kinds (ASCII, European, CJK, emoji): the range forms, the
//    allocating forms and the string conversions;
//  - AutoBuffer one-byte appends against std::vector<unsigned char>::push_back;
//  - FindFiles "*" against readdir plus the wide conversion of each name
//    (mbsrtowcs into a std::wstring kept in a std::vector), and with
//    DirectoriesOnly against the same walk keeping the names that readdir
//    types as directories;
//  - the codec on short mixed texts (European prose, emoji among short
//    words) converted in calls of 64 KB to 1 MB, against iconv, and its
//    allocating forms from 1 KB to 64 MB against the range form.
//
// Every measurement is repeated for several rounds, the contenders of one
// case taking turns within each round, so that drifts of a shared machine
// fall on all of them alike; the table shows medians. Before timing, every
// codec form is checked to give the same result as iconv.
//
// Every case runs with the C library's allocator as every program has it:
// no tuning. Where an allocating form is set against the range form, the
// range form writes into a buffer that the same round allocates (both pay
// for fresh pages, as a program converting a new text does), and the ratio
// to the range form writing into one warm buffer is shown beside it.
//
//   utf8_bench [--mb N] [--rounds N] [--appends N] [--files N] [--dir PATH]
#include "crux/AutoBuffer.h"
#include "crux/StringBase.h"
#include "crux/Utf8ToWide.h"
#include "crux/WideToUtf8.h"
#include "crux/osdep/FindFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iconv.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zv::crux;

namespace {

struct Options {
    unsigned long megabytes = 100;
    int rounds = 5;
    unsigned long appends = 100000000;
    unsigned long files = 100000;
    std::string dir;
};

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "utf8_bench: %s\n", what);
    std::exit(1);
}

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times each contender once per round, in turn; returns the medians.
std::vector<double> Interleaved(int rounds, const std::vector<std::function<void()>>& contenders) {
    std::vector<std::vector<double>> times(contenders.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < contenders.size(); ++i)
            times[i].push_back(Seconds(contenders[i]));
    std::vector<double> medians;
    for (const auto& t : times)
        medians.push_back(Median(t));
    return medians;
}

// ---- text generation ------------------------------------------------------

void AppendUtf8(std::string& s, unsigned v) {
    if (v < 0x80) {
        s += static_cast<char>(v);
    } else if (v < 0x800) {
        s += static_cast<char>(0xC0 | (v >> 6));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        s += static_cast<char>(0xE0 | (v >> 12));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (v >> 18));
        s += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    }
}

// Words of 1 to 10 characters separated by blanks, a line break now and then.
// letter() gives one character of a word.
std::string Words(unsigned long bytes, std::mt19937& rng, const std::function<unsigned()>& letter) {
    std::string s;
    s.reserve(bytes + 16);
    while (s.size() < bytes) {
        const unsigned length = 1 + rng() % 10;
        for (unsigned i = 0; i < length; ++i)
            AppendUtf8(s, letter());
        AppendUtf8(s, rng() % 12 == 0 ? '\n' : ' ');
    }
    return s;
}

struct Kind {
    const char* name;
    std::string utf8;
    std::vector<wchar_t> wide;
};

std::vector<Kind> MakeTexts(unsigned long bytes) {
    std::mt19937 rng(20261230);
    auto ascii = [&] { return static_cast<unsigned>('a' + rng() % 26); };
    // Latin letters with one in six from Latin-1 and Latin Extended-A.
    auto european = [&] {
        return rng() % 6 == 0 ? 0xC0u + rng() % (0x180 - 0xC0) : 'a' + rng() % 26;
    };
    // CJK unified ideographs.
    auto cjk = [&] { return 0x4E00u + rng() % (0x9FFF - 0x4E00); };
    // Emoji from the pictograph blocks.
    auto emoji = [&] { return 0x1F300u + rng() % (0x1FAFF - 0x1F300); };
    std::vector<Kind> kinds = {{"ASCII", Words(bytes, rng, ascii), {}},
                               {"European", Words(bytes, rng, european), {}},
                               {"CJK", Words(bytes, rng, cjk), {}},
                               {"emoji", Words(bytes, rng, emoji), {}}};
    for (Kind& k : kinds) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(k.utf8.data());
        k.wide.resize(GetUtf8StringLength(p, p + k.utf8.size()));
        Utf8ToWide(p, p + k.utf8.size(), k.wide.data(), k.wide.data() + k.wide.size());
    }
    return kinds;
}

// ---- iconv -----------------------------------------------------------------

// Converts all of [in, in + inBytes) with one converter; returns the bytes
// written.
size_t IconvAll(const char* to, const char* from, const void* in, size_t inBytes, void* out,
                size_t outBytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        Die("iconv_open failed");
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = static_cast<char*>(out);
    size_t left = outBytes;
    if (iconv(cd, &src, &inBytes, &dst, &left) == static_cast<size_t>(-1) || inBytes != 0)
        Die("iconv failed on the benchmark text");
    iconv_close(cd);
    return outBytes - left;
}

// ---- table -----------------------------------------------------------------

// One row of the table: the case, its median time, its rate (amount per
// second, in the given unit), and its time against the peer's.
void Row(const char* what, const char* kind, double seconds, double amount, const char* unit,
         double peerSeconds, const char* peer, const char* goal) {
    std::printf("  %-38s %-9s %9.4f s %9.1f %-9s %6.2fx %-26s %s\n", what, kind, seconds,
                amount / seconds, unit, seconds / peerSeconds, peer, goal);
}

void Header(const Options& o) {
    std::printf("The foundation library against its peers: %d interleaved rounds, medians;\n"
                "UTF-8 rates in MB of UTF-8, %lu MB per kind of text\n",
                o.rounds, o.megabytes);
    std::printf("  %-38s %-9s %11s %19s %7s %-26s %s\n", "operation", "case", "time", "rate",
                "ratio", "against", "goal");
}

void Check(bool ok, const char* what) {
    if (!ok)
        Die(what);
}

void BenchCodec(const Options& o) {
    const std::vector<Kind> kinds = MakeTexts(o.megabytes * 1000000);
    for (const Kind& k : kinds) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(k.utf8.data());
        const unsigned long n = k.utf8.size();
        const wchar_t* w = k.wide.data();
        const unsigned long units = k.wide.size();
        const double mb = n / 1e6;
        std::vector<wchar_t> wideOut(units + 1, 1);
        std::vector<wchar_t> iconvWide(units + 1, 1);
        std::vector<unsigned char> utf8Out(n + 1, 1);
        std::vector<unsigned char> iconvUtf8(n + 1, 1);
        const Utf8String utf8String(u, static_cast<unsigned int>(n));
        const WideString wideString(w, static_cast<unsigned int>(units));

        // The same results as iconv before anything is timed.
        Check(IconvAll("WCHAR_T", "UTF-8", u, n, iconvWide.data(), units * 4) == units * 4,
              "iconv decoded to another length");
        Check(Utf8ToWide(u, u + n, wideOut.data(), wideOut.data() + units) == units &&
                  std::equal(w, w + units, iconvWide.data()),
              "Utf8ToWide differs from iconv");
        Check(IconvAll("UTF-8", "WCHAR_T", w, units * 4, iconvUtf8.data(), n) == n &&
                  std::memcmp(iconvUtf8.data(), u, n) == 0,
              "iconv encoded differently");
        Check(WideToUtf8(w, w + units, utf8Out.data(), utf8Out.data() + n) == n &&
                  std::memcmp(utf8Out.data(), u, n) == 0,
              "WideToUtf8 differs from iconv");

        std::vector<double> d = Interleaved(
            o.rounds,
            {[&] { IconvAll("WCHAR_T", "UTF-8", u, n, iconvWide.data(), units * 4); },
             [&] { Utf8ToWide(u, u + n, wideOut.data(), wideOut.data() + units); },
             [&] {
                 wchar_t* out = new wchar_t[units];
                 Utf8ToWide(u, u + n, out, out + units);
                 delete[] out;
             },
             [&] { delete[] Utf8ToWide(u, n); }, [&] { WideString s(kConvertTag, utf8String); }});
        char against[40];
        Row("decode: iconv UTF-8 to WCHAR_T", k.name, d[0], mb, "MB/s", d[0], "iconv", "");
        Row("decode: Utf8ToWide, range", k.name, d[1], mb, "MB/s", d[0], "iconv", "<= 1.00");
        std::snprintf(against, sizeof against, "range fresh (/%.2fx warm)", d[3] / d[1]);
        Row("decode: Utf8ToWide(s, n), allocating", k.name, d[3], mb, "MB/s", d[2], against,
            "<= 1.20");
        std::snprintf(against, sizeof against, "range fresh (/%.2fx warm)", d[4] / d[1]);
        Row("decode: WideString(kConvertTag, utf8)", k.name, d[4], mb, "MB/s", d[2], against,
            "<= 1.20");

        std::vector<double> e = Interleaved(
            o.rounds, {[&] { IconvAll("UTF-8", "WCHAR_T", w, units * 4, iconvUtf8.data(), n); },
                       [&] { WideToUtf8(w, w + units, utf8Out.data(), utf8Out.data() + n); },
                       [&] {
                           unsigned char* out = new unsigned char[n];
                           WideToUtf8(w, w + units, out, out + n);
                           delete[] out;
                       },
                       [&] { delete[] WideToUtf8(w, w + units); },
                       [&] { Utf8String s(kConvertTag, wideString); }});
        Row("encode: iconv WCHAR_T to UTF-8", k.name, e[0], mb, "MB/s", e[0], "iconv", "");
        Row("encode: WideToUtf8, range", k.name, e[1], mb, "MB/s", e[0], "iconv", "<= 1.00");
        std::snprintf(against, sizeof against, "range fresh (/%.2fx warm)", e[3] / e[1]);
        Row("encode: WideToUtf8(first, last)", k.name, e[3], mb, "MB/s", e[2], against, "<= 1.20");
        std::snprintf(against, sizeof against, "range fresh (/%.2fx warm)", e[4] / e[1]);
        Row("encode: Utf8String(kConvertTag, wide)", k.name, e[4], mb, "MB/s", e[2], against,
            "<= 1.20");
    }
}

void BenchAutoBuffer(const Options& o) {
    unsigned long sink = 0;
    std::vector<double> t =
        Interleaved(o.rounds, {[&] {
                                   std::vector<unsigned char> v;
                                   for (unsigned long i = 0; i < o.appends; ++i)
                                       v.push_back(static_cast<unsigned char>(i));
                                   sink += v.size();
                               },
                               [&] {
                                   AutoBuffer b;
                                   for (unsigned long i = 0; i < o.appends; ++i) {
                                       const unsigned char c = static_cast<unsigned char>(i);
                                       b.Append(&c, 1);
                                   }
                                   sink += b.Len();
                               }});
    Check(sink == 2 * o.appends * o.rounds, "an append went missing");
    const double millions = o.appends / 1e6;
    Row("append: std::vector push_back", "1 byte", t[0], millions, "M/s", t[0], "std::vector", "");
    Row("append: AutoBuffer::Append", "1 byte", t[1], millions, "M/s", t[0], "std::vector",
        "<= 2.00");
}

// Makes count empty files in a fresh folder below base; returns its path.
std::string MakeFiles(const std::string& base, unsigned long count) {
    std::string dir = base + "/utf8_bench_files.XXXXXX";
    if (!mkdtemp(&dir[0]))
        Die("mkdtemp failed");
    for (unsigned long i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/file-%07lu.dat", i);
        const int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            Die("cannot create the benchmark files");
        close(fd);
    }
    return dir;
}

void RemoveFiles(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

// The peer: readdir, and each name converted to wide text with the C
// library and kept.
std::vector<std::wstring> ReaddirWide(const std::string& dir) {
    std::vector<std::wstring> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        Die("opendir failed");
    while (dirent* e = readdir(d)) {
        const char* src = e->d_name;
        std::mbstate_t state{};
        const size_t length = std::mbsrtowcs(nullptr, &src, 0, &state);
        if (length == static_cast<size_t>(-1))
            Die("a benchmark name did not convert");
        std::wstring wide(length, L'\0');
        src = e->d_name;
        std::mbsrtowcs(&wide[0], &src, length, &state);
        names.push_back(wide);
    }
    closedir(d);
    return names;
}

void BenchFindFiles(const Options& o) {
    const std::string dir = MakeFiles(o.dir, o.files);
    const WideString pattern = WideString(dir.c_str()) + L"/*";
    unsigned long listed = 0, read = 0;
    osdep::FindFiles finder;
    std::vector<double> t =
        Interleaved(o.rounds, {[&] { read += ReaddirWide(dir).size(); },
                               [&] { listed += finder.getFilenames(pattern).size(); }});
    RemoveFiles(dir);
    Check(listed == o.files * o.rounds && read == (o.files + 2) * o.rounds,
          "a listing lost entries");
    const double thousands = o.files / 1e3;
    Row("list: readdir + mbsrtowcs per name", "files", t[0], thousands, "k/s", t[0], "readdir", "");
    Row("list: FindFiles::getFilenames \"*\"", "files", t[1], thousands, "k/s", t[0], "readdir",
        "<= 1.50");
}

// Makes count entries in a fresh folder below base, every tenth one a
// directory; returns its path.
std::string MakeTree(const std::string& base, unsigned long count) {
    std::string dir = base + "/utf8_bench_tree.XXXXXX";
    if (!mkdtemp(&dir[0]))
        Die("mkdtemp failed");
    for (unsigned long i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/entry-%07lu", i);
        const std::string path = dir + name;
        if (i % 10 == 0) {
            if (mkdir(path.c_str(), 0755) != 0)
                Die("cannot create the benchmark folders");
            continue;
        }
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            Die("cannot create the benchmark files");
        close(fd);
    }
    return dir;
}

void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            const std::string path = dir + "/" + e->d_name;
            if (unlink(path.c_str()) != 0)
                rmdir(path.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// The peer of DirectoriesOnly: readdir trusting its types (stat only for
// links and unknown types), each directory's name converted and kept.
std::vector<std::wstring> ReaddirDirectories(const std::string& dir) {
    std::vector<std::wstring> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        Die("opendir failed");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        bool isDirectory = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat info;
            isDirectory =
                stat((dir + "/" + e->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (!isDirectory)
            continue;
        const char* src = e->d_name;
        std::mbstate_t state{};
        const size_t length = std::mbsrtowcs(nullptr, &src, 0, &state);
        std::wstring wide(length, L'\0');
        src = e->d_name;
        std::mbsrtowcs(&wide[0], &src, length, &state);
        names.push_back(wide + L"/");
    }
    closedir(d);
    return names;
}

void BenchDirectoriesOnly(const Options& o) {
    const std::string dir = MakeTree(o.dir, o.files);
    const WideString pattern = WideString(dir.c_str()) + L"/*";
    unsigned long listed = 0, read = 0;
    osdep::FindFiles finder;
    std::vector<double> t = Interleaved(
        o.rounds, {[&] { read += ReaddirDirectories(dir).size(); },
                   [&] {
                       listed +=
                           finder.getFilenames(pattern, osdep::FindFiles::DirectoriesOnly).size();
                   }});
    RemoveTree(dir);
    Check(listed == read && listed == (o.files + 9) / 10 * o.rounds, "a listing lost folders");
    const double thousands = o.files / 1e3;
    Row("list: readdir trusting d_type", "1 in 10", t[0], thousands, "k/s", t[0], "readdir", "");
    Row("list: FindFiles DirectoriesOnly \"*\"", "1 in 10", t[1], thousands, "k/s", t[0], "readdir",
        "<= 1.50");
}

// Short mixed texts as users write them: European prose (sentences of
// words, punctuation, about one letter in eight accented) and emoji among
// short ASCII words.
std::string MixedText(const char* kind, unsigned long bytes, std::mt19937& rng) {
    static const unsigned accented[] = {0xE9, 0xE8, 0xE0,  0xE4,  0xF6,  0xFC,  0xDF,  0xE7, 0xF1,
                                        0xE5, 0xF8, 0x153, 0x142, 0x161, 0x17E, 0x107, 0xE1};
    static const char punctuation[] = ",.;:!?";
    std::string s;
    s.reserve(bytes + 16);
    const bool emoji = std::strcmp(kind, "emoji") == 0;
    while (s.size() < bytes) {
        const unsigned length = 1 + rng() % 8;
        for (unsigned i = 0; i < length; ++i) {
            if (emoji)
                AppendUtf8(s, 'a' + rng() % 26);
            else if (rng() % 8 == 0)
                AppendUtf8(s, accented[rng() % (sizeof(accented) / sizeof(accented[0]))]);
            else
                AppendUtf8(s, (i == 0 && rng() % 5 == 0 ? 'A' : 'a') + rng() % 26);
        }
        if (emoji && rng() % 2 == 0) {
            AppendUtf8(s, ' ');
            AppendUtf8(s, 0x1F600u + rng() % 0x50);
        }
        if (!emoji && rng() % 7 == 0)
            AppendUtf8(s, static_cast<unsigned char>(punctuation[rng() % 6]));
        AppendUtf8(s, rng() % 15 == 0 ? '\n' : ' ');
    }
    return s;
}

// A short text (about 200 bytes) repeated into calls of callBytes, the
// whole of o.megabytes converted call by call, against iconv doing the
// same calls with one converter.
void BenchMixedCalls(const Options& o) {
    std::mt19937 rng(22);
    for (const char* kind : {"European", "emoji"}) {
        const std::string piece = MixedText(kind, 200, rng);
        for (unsigned long callBytes : {64000ul, 256000ul, 1000000ul}) {
            std::string utf8;
            while (utf8.size() + piece.size() <= callBytes)
                utf8 += piece;
            const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8.data());
            const unsigned long n = utf8.size();
            std::vector<wchar_t> wide(GetUtf8StringLength(u, u + n));
            const unsigned long units = wide.size();
            Utf8ToWide(u, u + n, wide.data(), wide.data() + units);
            std::vector<wchar_t> wideOut(units + 1);
            std::vector<unsigned char> utf8Out(n + 1);
            const unsigned long calls = std::max(1ul, o.megabytes * 1000000 / n);
            iconv_t toWide = iconv_open("WCHAR_T", "UTF-8"),
                    toUtf8 = iconv_open("UTF-8", "WCHAR_T");
            if (toWide == reinterpret_cast<iconv_t>(-1) || toUtf8 == reinterpret_cast<iconv_t>(-1))
                Die("iconv_open failed");
            auto iconvCall = [](iconv_t cd, const void* in, size_t inBytes, void* out,
                                size_t outBytes) {
                char* src = const_cast<char*>(static_cast<const char*>(in));
                char* dst = static_cast<char*>(out);
                if (iconv(cd, &src, &inBytes, &dst, &outBytes) == static_cast<size_t>(-1))
                    Die("iconv failed on the benchmark text");
            };
            std::vector<double> t = Interleaved(
                o.rounds, {[&] {
                               for (unsigned long c = 0; c < calls; ++c)
                                   iconvCall(toWide, u, n, wideOut.data(), units * 4);
                           },
                           [&] {
                               for (unsigned long c = 0; c < calls; ++c)
                                   Utf8ToWide(u, u + n, wideOut.data(), wideOut.data() + units);
                           },
                           [&] {
                               for (unsigned long c = 0; c < calls; ++c)
                                   iconvCall(toUtf8, wide.data(), units * 4, utf8Out.data(), n);
                           },
                           [&] {
                               for (unsigned long c = 0; c < calls; ++c)
                                   WideToUtf8(wide.data(), wide.data() + units, utf8Out.data(),
                                              utf8Out.data() + n);
                           }});
            iconv_close(toWide);
            iconv_close(toUtf8);
            char what[64];
            const double mb = static_cast<double>(calls) * n / 1e6;
            std::snprintf(what, sizeof what, "mixed decode, calls of %lu KB", callBytes / 1000);
            Row(what, kind, t[1], mb, "MB/s", t[0], "iconv", "<= 1.00");
            std::snprintf(what, sizeof what, "mixed encode, calls of %lu KB", callBytes / 1000);
            Row(what, kind, t[3], mb, "MB/s", t[2], "iconv", "<= 1.00");
        }
    }
}

// The allocating and string forms from 1 KB to 64 MB against the range form
// writing into a buffer allocated in the same round; after the slash, the
// ratio to the range form writing into one warm buffer.
void BenchSizes(const Options& o) {
    std::mt19937 rng(23);
    const std::string piece = MixedText("European", 4000, rng);
    std::printf("  %-38s %-9s %11s %19s %7s %-26s %s\n", "allocating forms by size", "size", "time",
                "rate", "ratio", "against", "goal");
    for (unsigned long size : {1000ul, 16000ul, 256000ul, 4000000ul, 16000000ul, 64000000ul}) {
        std::string text;
        while (text.size() < size)
            text += piece;
        text.resize(size);
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
            text.pop_back();
        const unsigned char* u = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned long n = text.size();
        std::vector<wchar_t> wide(GetUtf8StringLength(u, u + n));
        const unsigned long units = wide.size();
        const wchar_t* w = wide.data();
        Utf8ToWide(u, u + n, wide.data(), wide.data() + units);
        const Utf8String utf8String(u, static_cast<unsigned int>(n));
        const WideString wideString(w, static_cast<unsigned int>(units));
        std::vector<wchar_t> warmWide(units + 1);
        std::vector<unsigned char> warmUtf8(n + 1);
        const unsigned long reps = std::max(1ul, 64000000ul / n);
        auto repeat = [reps](const std::function<void()>& f) {
            return [reps, f] {
                for (unsigned long r = 0; r < reps; ++r)
                    f();
            };
        };
        std::vector<double> d = Interleaved(
            o.rounds,
            {repeat([&] {
                 wchar_t* out = new wchar_t[units];
                 Utf8ToWide(u, u + n, out, out + units);
                 delete[] out;
             }),
             repeat([&] { Utf8ToWide(u, u + n, warmWide.data(), warmWide.data() + units); }),
             repeat([&] { delete[] Utf8ToWide(u, n); }),
             repeat([&] { WideString s(kConvertTag, utf8String); }), repeat([&] {
                 unsigned char* out = new unsigned char[n];
                 WideToUtf8(w, w + units, out, out + n);
                 delete[] out;
             }),
             repeat([&] { WideToUtf8(w, w + units, warmUtf8.data(), warmUtf8.data() + n); }),
             repeat([&] { delete[] WideToUtf8(w, w + units); }),
             repeat([&] { Utf8String s(kConvertTag, wideString); })});
        char kind[32], against[40];
        std::snprintf(kind, sizeof kind, "%lu KB", size / 1000);
        const double mb = static_cast<double>(reps) * n / 1e6;
        const char* names[] = {"decode: Utf8ToWide(s, n)", "decode: WideString(kConvertTag)",
                               "encode: WideToUtf8(first, last)",
                               "encode: Utf8String(kConvertTag)"};
        const int form[] = {2, 3, 6, 7}, fresh[] = {0, 0, 4, 4}, warm[] = {1, 1, 5, 5};
        for (int i = 0; i < 4; ++i) {
            std::snprintf(against, sizeof against, "range fresh (/%.2fx warm)",
                          d[form[i]] / d[warm[i]]);
            Row(names[i], kind, d[form[i]], mb, "MB/s", d[fresh[i]], against, "<= 1.20");
        }
    }
}

unsigned long Number(const char* s) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end)
        Die("options take decimal numbers");
    return v;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    const char* tmp = std::getenv("TMPDIR");
    o.dir = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--mb")
            o.megabytes = Number(argv[i + 1]);
        else if (a == "--rounds")
            o.rounds = static_cast<int>(Number(argv[i + 1]));
        else if (a == "--appends")
            o.appends = Number(argv[i + 1]);
        else if (a == "--files")
            o.files = Number(argv[i + 1]);
        else if (a == "--dir")
            o.dir = argv[i + 1];
        else
            Die("usage: utf8_bench [--mb N] [--rounds N] [--appends N] [--files N] [--dir PATH]");
    }
    if (argc % 2 == 0)
        Die("usage: utf8_bench [--mb N] [--rounds N] [--appends N] [--files N] [--dir PATH]");
    if (o.rounds < 1 || o.megabytes < 1 || o.megabytes > 1000)
        Die("--rounds must be at least 1 and --mb 1 to 1000");
    Header(o);
    BenchAutoBuffer(o);
    BenchFindFiles(o);
    BenchDirectoriesOnly(o);
    BenchCodec(o);
    BenchMixedCalls(o);
    BenchSizes(o);
    return 0;
}
