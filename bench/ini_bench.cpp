// The INI library against inih (its C file reader, with a callback that
// stores what it reads, and its C++ INIReader) and against std::unordered_map
// for look-ups, on generated documents. Every case runs each contestant once
// per round, the rounds interleave the contestants, and the table shows the
// medians. Peak memory is measured in fresh processes (this program started
// again with --peak), so that no contestant inherits another's heap.
//
//   ini_bench [--rounds N] [--dir DIR] [--quick]
//   ini_bench --peak zvini|inih|none FILE
#include <INIReader.h>
#include <ini.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "zvini/zvini.h"

extern char** environ;

namespace {

// ---- Documents ---------------------------------------------------------------

// A value of length letters that depends only on seed.
std::string ValueText(unsigned seed, size_t length) {
    std::string text(length, 'a');
    uint32_t x = seed * 2654435761u + 12345u;
    for (char& c : text) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

std::string ItemName(int i) {
    char name[32];
    std::snprintf(name, sizeof(name), "key%06d", i);
    return name;
}

// sections x items lines of 50 bytes ("key000001 = " and 37 letters).
std::string Grid(int sections, int items) {
    std::string text;
    text.reserve(static_cast<size_t>(sections) * (items * 50 + 16));
    for (int s = 1; s <= sections; ++s) {
        char header[32];
        std::snprintf(header, sizeof(header), "[section%06d]\n", s);
        text += header;
        for (int i = 1; i <= items; ++i) {
            text += ItemName(i);
            text += " = ";
            text += ValueText(static_cast<unsigned>(s * 7919 + i), 37);
            text += '\n';
        }
    }
    return text;
}

// One value cut into pieces continuation lines.
std::string Continued(int pieces) {
    std::string text = "[S]\n";
    for (int i = 1; i <= pieces; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "value Line%06d = ", i);
        text += name;
        text += ValueText(static_cast<unsigned>(i), 30);
        text += '\n';
    }
    return text;
}

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "ini_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// ---- Readers -----------------------------------------------------------------

struct Stored {
    std::vector<std::string> sections, names, values;
};

int StoreHandler(void* user, const char* section, const char* name, const char* value) {
    Stored* stored = static_cast<Stored*>(user);
    stored->sections.emplace_back(section);
    stored->names.emplace_back(name);
    stored->values.emplace_back(value);
    return 1;
}

int CountHandler(void* user, const char*, const char*, const char*) {
    ++*static_cast<long*>(user);
    return 1;
}

size_t ReadZvini(const std::string& path, bool duplicates) {
    IniHandle ini = IniNew(0);
    IniSetDuplicateChecking(ini, duplicates ? 1 : 0);
    if (IniReadFromFile(ini, path.c_str()) != 0) {
        std::fprintf(stderr, "ini_bench: zvini cannot read %s\n", path.c_str());
        std::exit(1);
    }
    size_t n = static_cast<size_t>(IniNumberOfSections(ini));
    IniDispose(ini);
    return n;
}

size_t ReadInihStoring(const std::string& path) {
    Stored stored;
    if (ini_parse(path.c_str(), StoreHandler, &stored) != 0) {
        std::fprintf(stderr, "ini_bench: inih cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return stored.values.size();
}

size_t ReadInihCounting(const std::string& path) {
    long count = 0;
    ini_parse(path.c_str(), CountHandler, &count);
    return static_cast<size_t>(count);
}

size_t ReadIniReader(const std::string& path) {
    INIReader reader(path);
    return reader.ParseError() == 0 ? 1 : 0;
}

// ---- Timing ------------------------------------------------------------------

double Seconds(const std::function<void()>& body, int repetitions) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repetitions; ++i)
        body();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / repetitions;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

volatile size_t gSink;

struct Contestant {
    std::string name;
    std::function<void()> run;
    int repetitions;
    std::vector<double> times;
};

// Runs every contestant once per round, in turn; returns the medians.
std::vector<double> Interleaved(std::vector<Contestant>& contestants, int rounds) {
    for (Contestant& c : contestants)
        c.run(); // warm-up: files in the page cache, code in the caches
    for (int r = 0; r < rounds; ++r)
        for (Contestant& c : contestants)
            c.times.push_back(Seconds(c.run, c.repetitions));
    std::vector<double> medians;
    for (Contestant& c : contestants)
        medians.push_back(Median(c.times));
    return medians;
}

// Repetitions that make a case of about bytes worth timing.
int RepetitionsFor(size_t bytes) {
    return static_cast<int>(std::max<size_t>(1, 4000000 / std::max<size_t>(bytes, 1)));
}

// ---- Peak memory -------------------------------------------------------------

// The high-water mark of this process's resident size in KiB (VmHWM: that
// of its own address space, which a fresh program does not inherit).
long OwnPeakKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (status != nullptr && std::fgets(line, sizeof(line), status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kib;
}

// Peak resident size in KiB of this program run with --peak reader path.
long PeakKiB(const char* self, const char* reader, const std::string& path) {
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {self, "--peak", reader, path.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "ini_bench: cannot start %s\n", self);
        std::exit(1);
    }
    char text[64] = "";
    const ssize_t got = read(out[0], text, sizeof(text) - 1);
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        got <= 0) {
        std::fprintf(stderr, "ini_bench: %s --peak %s failed\n", self, reader);
        std::exit(1);
    }
    return std::atol(text);
}

int PeakMode(const char* reader, const char* path) {
    if (std::strcmp(reader, "zvini") == 0)
        gSink = ReadZvini(path, true);
    else if (std::strcmp(reader, "inih") == 0)
        gSink = ReadInihStoring(path);
    else if (std::strcmp(reader, "none") != 0)
        return 2;
    std::printf("%ld\n", OwnPeakKiB());
    return 0;
}

// ---- Table -------------------------------------------------------------------

void Row(const char* what, const std::string& ours, const std::string& peers,
         const std::string& ratio) {
    std::printf("| %s | %s | %s | %s |\n", what, ours.c_str(), peers.c_str(), ratio.c_str());
}

template <typename... Args> std::string Format(const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

struct Options {
    int rounds = 5;
    std::string dir = "/tmp";
    bool quick = false;
};

// The 50 MB document: reading rates and peak memory.
void BigDocument(const char* self, const Options& o) {
    const int sections = o.quick ? 100 : 1000;
    const std::string path = o.dir + "/grid.ini";
    const std::string text = Grid(sections, 1000);
    WriteFile(path, text);
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::vector<Contestant> c = {
        {"zvini", [&] { gSink = ReadZvini(path, true); }, 1, {}},
        {"inih storing", [&] { gSink = ReadInihStoring(path); }, 1, {}},
        {"inih", [&] { gSink = ReadInihCounting(path); }, 1, {}},
        {"INIReader", [&] { gSink = ReadIniReader(path); }, 1, {}},
    };
    std::vector<double> t = Interleaved(c, o.rounds);
    Row(Format("read %.0f MB, %d sections x 1,000 items, duplicate check on", mb, sections).c_str(),
        Format("%.0f MB/s", mb / t[0]),
        Format("inih storing %.0f MB/s, inih %.0f MB/s, INIReader %.0f MB/s", mb / t[1], mb / t[2],
               mb / t[3]),
        Format("%.2fx inih storing (goal >= 1)", t[1] / t[0]));

    std::vector<long> ours, peer, none;
    for (int r = 0; r < std::max(3, o.rounds / 2); ++r) {
        ours.push_back(PeakKiB(self, "zvini", path));
        peer.push_back(PeakKiB(self, "inih", path));
        none.push_back(PeakKiB(self, "none", path));
    }
    auto median = [](std::vector<long> v) {
        std::sort(v.begin(), v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    const double base = median(none), a = median(ours), b = median(peer);
    Row("peak memory reading it (above a process that reads nothing)",
        Format("%.1f MiB", (a - base) / 1024), Format("inih storing %.1f MiB", (b - base) / 1024),
        Format("%.2fx (goal <= 1.2)", (a - base) / (b - base)));
    std::remove(path.c_str());
}

// A shape at 1k, 10k and 100k: cost per byte against the 1k case.
void Shape(const char* what, const std::function<std::string(int)>& make, bool duplicates,
           bool withPeer, const Options& o) {
    const int sizes[] = {1000, 10000, 100000};
    double perByte[3] = {0, 0, 0}, seconds[3] = {0, 0, 0}, peer[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const std::string path = o.dir + "/shape.ini";
        const std::string text = make(sizes[k]);
        WriteFile(path, text);
        const int reps = RepetitionsFor(text.size());
        std::vector<Contestant> c = {
            {"zvini", [&] { gSink = ReadZvini(path, duplicates); }, reps, {}}};
        if (withPeer)
            c.push_back({"inih storing", [&] { gSink = ReadInihStoring(path); }, reps, {}});
        std::vector<double> t = Interleaved(c, o.rounds);
        seconds[k] = t[0];
        perByte[k] = t[0] / static_cast<double>(text.size());
        if (withPeer)
            peer[k] = t[1];
        std::remove(path.c_str());
    }
    Row(what, Format("%.4f / %.4f / %.4f s", seconds[0], seconds[1], seconds[2]),
        withPeer ? Format("inih storing %.4f / %.4f / %.4f s", peer[0], peer[1], peer[2]) : "—",
        Format("per byte 100k / 1k %.2fx (goal <= 1.5); 10k / 1k %.2fx", perByte[2] / perByte[0],
               perByte[1] / perByte[0]));
}

// A contestant that runs body(i) for every index of order.
template <typename Body>
Contestant Loop(const char* name, const std::vector<int>& order, Body body) {
    return Contestant{name,
                      [&order, body] {
                          size_t sum = 0;
                          for (int i : order)
                              sum += body(i);
                          gSink = sum;
                      },
                      1,
                      {}};
}

// 100,000 look-ups in a section of n items, each function against
// std::unordered_map doing the same work (find; find and parse; find and
// assign).
void LookUps(const Options& o) {
    for (int n : {1000, 10000, 100000}) {
        // The stores get a document and a map of their own, so that the
        // look-ups always see the items as they were first stored.
        IniHandle ini = IniNew(0), stored = IniNew(0);
        std::unordered_map<std::string, std::string> map, storedMap;
        std::vector<std::string> keys;
        for (int i = 1; i <= n; ++i) {
            keys.push_back(ItemName(i));
            const std::string value = std::to_string(i);
            IniPut(ini, "S", keys.back().c_str(), value.c_str(), 0);
            IniPut(stored, "S", keys.back().c_str(), value.c_str(), 0);
            map.emplace(keys.back(), value);
            storedMap.emplace(keys.back(), value);
        }
        std::vector<int> order;
        for (int i = 0; i < 100000; ++i)
            order.push_back(i % n);
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
        std::vector<Contestant> c = {
            Loop("IniGetPointerToRawString", order,
                 [&](int i) {
                     const char* v = nullptr;
                     return IniGetPointerToRawString(ini, "S", keys[i].c_str(), &v) == 1
                                ? static_cast<size_t>(v[0])
                                : 0;
                 }),
            Loop("find", order,
                 [&](int i) {
                     auto it = map.find(keys[i]);
                     return it != map.end() ? static_cast<size_t>(it->second[0]) : 0;
                 }),
            Loop("IniItemExists", order,
                 [&](int i) {
                     return static_cast<size_t>(IniItemExists(ini, "S", keys[i].c_str()));
                 }),
            Loop("find != end", order,
                 [&](int i) { return static_cast<size_t>(map.find(keys[i]) != map.end()); }),
            Loop("IniGetUInt", order,
                 [&](int i) {
                     unsigned v = 0;
                     return IniGetUInt(ini, "S", keys[i].c_str(), &v) == 1 ? v : 0;
                 }),
            Loop("find, strtoul", order,
                 [&](int i) {
                     auto it = map.find(keys[i]);
                     return it != map.end() ? std::strtoul(it->second.c_str(), nullptr, 10) : 0;
                 }),
            Loop("IniPutUInt", order,
                 [&](int i) {
                     return static_cast<size_t>(
                         IniPutUInt(stored, "S", keys[i].c_str(), static_cast<unsigned>(i)));
                 }),
            Loop("find, assign", order,
                 [&](int i) {
                     auto it = storedMap.find(keys[i]);
                     if (it == storedMap.end())
                         return static_cast<size_t>(0);
                     it->second = std::to_string(i);
                     return static_cast<size_t>(1);
                 }),
        };
        std::vector<double> t = Interleaved(c, o.rounds);
        Row(Format("100,000 look-ups in a section of %d items: raw string / exists / uint / "
                   "put uint",
                   n)
                .c_str(),
            Format("%.4f / %.4f / %.4f / %.4f s", t[0], t[2], t[4], t[6]),
            Format("unordered_map %.4f / %.4f / %.4f / %.4f s", t[1], t[3], t[5], t[7]),
            Format("%.2fx / %.2fx / %.2fx / %.2fx (goal <= 2)", t[0] / t[1], t[2] / t[3],
                   t[4] / t[5], t[6] / t[7]));
        IniDispose(ini);
        IniDispose(stored);
    }
    // Sections: IniSectionExists among n sections.
    for (int n : {100000}) {
        IniHandle ini = IniNew(0);
        std::unordered_map<std::string, int> map;
        std::vector<std::string> keys;
        for (int i = 1; i <= n; ++i) {
            keys.push_back("section" + ItemName(i));
            IniPut(ini, keys.back().c_str(), "k", "v", 0);
            map.emplace(keys.back(), i);
        }
        std::vector<int> order;
        for (int i = 0; i < 100000; ++i)
            order.push_back(i % n);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        std::vector<Contestant> c = {
            {"IniSectionExists",
             [&] {
                 size_t sum = 0;
                 for (int i : order)
                     sum += IniSectionExists(ini, keys[i].c_str());
                 gSink = sum;
             },
             1,
             {}},
            {"unordered_map::find",
             [&] {
                 size_t sum = 0;
                 for (int i : order)
                     sum += map.find(keys[i]) != map.end();
                 gSink = sum;
             },
             1,
             {}},
        };
        std::vector<double> t = Interleaved(c, o.rounds);
        Row("100,000 look-ups among 100,000 sections", Format("IniSectionExists %.4f s", t[0]),
            Format("unordered_map %.4f s", t[1]), Format("%.2fx (goal <= 2)", t[0] / t[1]));
        IniDispose(ini);
    }
}

// ---- Inputs chosen to be slow ------------------------------------------------

// The name hash as it was before it took a secret of the process: crafting
// names against it shows what that secret is worth. Eight bytes at a time
// through a multiply and a rotation, then a final mix; every step can be run
// backwards.
const uint64_t kFormerMultiplier = 0x9e3779b97f4a7c15ull;

uint64_t FormerStep(uint64_t h, uint64_t word) {
    h = (h ^ word) * kFormerMultiplier;
    return (h << 31) | (h >> 33);
}

// The inverse of the multiplier modulo 2^64 (Newton's iteration).
uint64_t Inverse(uint64_t a) {
    uint64_t x = a;
    for (int i = 0; i < 6; ++i)
        x *= 2 - a * x;
    return x;
}

bool UsableNameByte(unsigned char c) {
    // Bytes that a name keeps as they are (no white space, no separator, no
    // line end, nothing that upper-casing changes).
    return c > ' ' && c != '=' && c != ':' && c != '[' && c != ']' && c != ';' && c != 127 &&
           !(c >= 'a' && c <= 'z');
}

// count names of 16 bytes that all reach one state of the former hash (and
// so one hash under both matching rules): the first eight bytes at random,
// the last eight computed backwards from the state, kept when every byte is
// usable.
std::vector<std::string> CraftedNames(int count) {
    std::mt19937_64 rng(99);
    const uint64_t target = 0x0123456789abcdefull;
    const uint64_t back = ((target >> 31) | (target << 33)) * Inverse(kFormerMultiplier);
    const uint64_t start = 0x243f6a8885a308d3ull ^ 16;
    std::vector<std::string> names;
    while (static_cast<int>(names.size()) < count) {
        unsigned char bytes[16];
        uint64_t first = 0;
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>('A' + rng() % 26);
            first |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        }
        const uint64_t second = FormerStep(start, first) ^ back;
        bool usable = true;
        for (int i = 0; i < 8; ++i) {
            bytes[8 + i] = static_cast<unsigned char>(second >> (8 * i));
            usable = usable && UsableNameByte(bytes[8 + i]);
        }
        if (usable)
            names.emplace_back(reinterpret_cast<const char*>(bytes), 16);
    }
    return names;
}

// As many random names of the same length, of the same bytes.
std::vector<std::string> RandomNames(int count) {
    std::mt19937_64 rng(98);
    std::vector<std::string> names;
    while (static_cast<int>(names.size()) < count) {
        std::string name(16, 'A');
        for (int i = 0; i < 16; ++i) {
            unsigned char c = 0;
            while (!UsableNameByte(c))
                c = static_cast<unsigned char>(rng() % 256);
            name[i] = static_cast<char>(c);
        }
        names.push_back(name);
    }
    return names;
}

std::string SectionOf(const std::vector<std::string>& names) {
    std::string text = "[S]\n";
    for (const std::string& name : names)
        text += name + " = v\n";
    return text;
}

// Reading a section of 100,000 crafted names and looking each up, against
// random names of the same length.
void CraftedHashes(const Options& o) {
    const int n = o.quick ? 10000 : 100000;
    const std::vector<std::string> crafted = CraftedNames(n), random = RandomNames(n);
    const std::string craftedPath = o.dir + "/crafted.ini", randomPath = o.dir + "/random.ini";
    WriteFile(craftedPath, SectionOf(crafted));
    WriteFile(randomPath, SectionOf(random));
    IniHandle craftedDoc = IniNew(0), randomDoc = IniNew(0);
    auto lookUpAll = [](IniHandle ini, const std::vector<std::string>& names) {
        size_t found = 0;
        for (const std::string& name : names)
            found += static_cast<size_t>(IniItemExists(ini, "S", name.c_str()));
        return found;
    };
    std::vector<Contestant> c = {
        {"crafted read", [&] { gSink = ReadZvini(craftedPath, true); }, 1, {}},
        {"random read", [&] { gSink = ReadZvini(randomPath, true); }, 1, {}},
        {"crafted look-ups",
         [&] {
             if (IniNumberOfSections(craftedDoc) == 0)
                 IniReadFromFile(craftedDoc, craftedPath.c_str());
             gSink = lookUpAll(craftedDoc, crafted);
         },
         1,
         {}},
        {"random look-ups",
         [&] {
             if (IniNumberOfSections(randomDoc) == 0)
                 IniReadFromFile(randomDoc, randomPath.c_str());
             gSink = lookUpAll(randomDoc, random);
         },
         1,
         {}},
    };
    std::vector<double> t = Interleaved(c, o.rounds);
    Row(Format("%d names crafted to share one hash of the former unkeyed hash: read / look up "
               "each",
               n)
            .c_str(),
        Format("%.4f / %.4f s", t[0], t[2]), Format("random names %.4f / %.4f s", t[1], t[3]),
        Format("%.2fx / %.2fx (goal <= 2)", t[0] / t[1], t[2] / t[3]));
    IniDispose(craftedDoc);
    IniDispose(randomDoc);
    std::remove(craftedPath.c_str());
    std::remove(randomPath.c_str());
}

// 100,000 items of one name (duplicate checking off) and 100,000 look-ups of
// names that are not there, against distinct names.
void OneName(const Options& o) {
    const int n = o.quick ? 10000 : 100000;
    IniHandle same = IniNew(0), distinct = IniNew(0);
    IniSetDuplicateChecking(same, 0);
    IniSetDuplicateChecking(distinct, 0);
    for (int i = 1; i <= n; ++i) {
        IniPut(same, "S", "name", "v", 0);
        IniPut(distinct, "S", ItemName(i).c_str(), "v", 0);
    }
    std::vector<std::string> missing;
    for (int i = 1; i <= 100000; ++i)
        missing.push_back("missing" + ItemName(i));
    auto misses = [&missing](IniHandle ini) {
        size_t found = 0;
        for (const std::string& name : missing)
            found += static_cast<size_t>(IniItemExists(ini, "S", name.c_str()));
        return found;
    };
    std::vector<Contestant> c = {
        {"one name", [&] { gSink = misses(same); }, 1, {}},
        {"distinct names", [&] { gSink = misses(distinct); }, 1, {}},
    };
    std::vector<double> t = Interleaved(c, o.rounds);
    Row(Format("100,000 look-ups that miss among %d items of one name, duplicate check off", n)
            .c_str(),
        Format("%.4f s", t[0]), Format("distinct names %.4f s", t[1]),
        Format("%.2fx (goal <= 2)", t[0] / t[1]));
    IniDispose(same);
    IniDispose(distinct);
}

// A document of n sections S1..Sn of one item each, or one section of n
// items, and its look-ups warmed under both matching rules.
IniHandle Sections(int n) {
    IniHandle ini = IniNew(0);
    for (int i = 1; i <= n; ++i)
        IniPut(ini, ("section" + ItemName(i)).c_str(), "k", "v", 0);
    return ini;
}

IniHandle Items(int n) {
    IniHandle ini = IniNew(0);
    for (int i = 1; i <= n; ++i)
        IniPut(ini, "S", ItemName(i).c_str(), "v", 0);
    return ini;
}

// One step of each kind that once rebuilt the index or renumbered it; step
// k of a run takes name k.
struct Step {
    const char* what;
    bool sections; // the document is n sections, else one section of n items
    std::function<size_t(IniHandle, int n, int k)> run;
};

std::vector<Step> Steps() {
    return {
        {"rename onto a later section's name, look it up, rename back", true,
         [](IniHandle ini, int n, int k) {
             const std::string from = "section" + ItemName(1 + k % (n / 2));
             const std::string onto = "section" + ItemName(n - k % (n / 2));
             IniRenameSection(ini, from.c_str(), onto.c_str());
             size_t found = static_cast<size_t>(IniSectionExists(ini, onto.c_str()));
             IniRenameSection(ini, onto.c_str(), from.c_str());
             return found;
         }},
        {"change the matching rule, look up", true,
         [](IniHandle ini, int n, int k) {
             IniSetCaseAndWhitespaceSensitiveChecking(ini, k % 2);
             return static_cast<size_t>(
                 IniSectionExists(ini, ("section" + ItemName(1 + k % n)).c_str()));
         }},
        {"append an item with zvini_ListInsertItem, look it up, remove it", false,
         [](IniHandle ini, int n, int k) {
             IniSection* section = IniFindSection(ini, "S");
             IniEntry* entry = static_cast<IniEntry*>(std::malloc(sizeof(IniEntry)));
             const std::string name = "added" + ItemName(k % n);
             *entry = IniEntry{strdup(name.c_str()), strdup("v"), -1, 0};
             zvini_ListInsertItem(section->items, &entry, 0);
             size_t found = static_cast<size_t>(IniItemExists(ini, "S", name.c_str()));
             IniRemoveItem(ini, "S", name.c_str());
             return found;
         }},
        {"remove the newest item, put it back", false,
         [](IniHandle ini, int n, int) {
             const std::string name = ItemName(n);
             size_t removed = static_cast<size_t>(IniRemoveItem(ini, "S", name.c_str()));
             IniPut(ini, "S", name.c_str(), "v", 0);
             return removed;
         }},
        {"remove the newest section, put it back", true,
         [](IniHandle ini, int n, int) {
             const std::string name = "section" + ItemName(n);
             size_t removed = static_cast<size_t>(IniRemoveSection(ini, name.c_str()));
             IniPut(ini, name.c_str(), "k", "v", 0);
             return removed;
         }},
    };
}

// Each kind of step 100,000 times at 100,000 and at 1,000 records: the cost
// per step must not grow with the document.
void StaleSteps(const Options& o) {
    const int steps = o.quick ? 10000 : 100000, large = o.quick ? 10000 : 100000;
    for (const Step& step : Steps()) {
        IniHandle small = step.sections ? Sections(1000) : Items(1000);
        IniHandle big = step.sections ? Sections(large) : Items(large);
        auto run = [&step, steps](IniHandle ini, int n) {
            size_t sum = 0;
            for (int k = 0; k < steps; ++k)
                sum += step.run(ini, n, k);
            gSink = sum;
        };
        std::vector<Contestant> c = {
            {"large", [&] { run(big, large); }, 1, {}},
            {"small", [&] { run(small, 1000); }, 1, {}},
        };
        std::vector<double> t = Interleaved(c, o.rounds);
        Row(Format("%s: %d steps at %d / at 1,000", step.what, steps, large).c_str(),
            Format("%.3f us a step", t[0] / steps * 1e6),
            Format("%.3f us a step", t[1] / steps * 1e6), Format("%.2fx (goal <= 2)", t[0] / t[1]));
        IniDispose(small);
        IniDispose(big);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
        return PeakMode(argv[2], argv[3]);
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            o.dir = argv[++i];
        else if (std::strcmp(argv[i], "--quick") == 0)
            o.quick = true;
        else {
            std::fprintf(stderr, "usage: ini_bench [--rounds N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len <= 0)
        return 1;
    self[len] = '\0';

    std::printf("| case | zvini | peer | ratio |\n|---|---|---|---|\n");
    std::fflush(stdout);
    BigDocument(self, o);
    std::fflush(stdout);
    Shape(
        "read one section of 1k / 10k / 100k items", [](int n) { return Grid(1, n); }, true, true,
        o);
    Shape(
        "read 1k / 10k / 100k sections of 10 items", [](int n) { return Grid(n, 10); }, true, true,
        o);
    Shape("one value in 1k / 10k / 100k continuation lines, duplicate check off", Continued, false,
          false, o);
    Shape("one value in 1k / 10k / 100k continuation lines, duplicate check on", Continued, true,
          false, o);
    std::fflush(stdout);
    LookUps(o);
    std::fflush(stdout);
    CraftedHashes(o);
    OneName(o);
    StaleSteps(o);
    return 0;
}
