// Cost of the registry's keyed operations against the size of the table.
//
// Each benchmark fills a fresh registry with N mappings whose keys look like
// real service paths, then times one operation on keys drawn in a fixed
// pseudo-random order, so that a large table is not read from a warm corner.
// The sizes are 10, 1,000 and 100,000; bench/registry prints the ratio of the
// largest to the smallest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SLRegistry.h"

namespace {

std::string KeyOf(long i) {
    char key[64];
    std::snprintf(key, sizeof key, "svc/rack%03ld/host%06ld/http", i % 397, i);
    return key;
}

std::string ContentOf(long i) {
    char content[64];
    std::snprintf(content, sizeof content, "tcp://10.%ld.%ld.%ld:80?%%p", (i >> 16) & 255,
                  (i >> 8) & 255, i & 255);
    return content;
}

// A registry of n mappings and the keys in a shuffled order of use. Every
// benchmark leaves the set of keys as it found it, so one table per size is
// filled once and shared (filling 100,000 mappings is slow while publishing
// scans the table).
struct FilledRegistry {
    explicit FilledRegistry(long n) : newest(KeyOf(n - 1)) {
        for (long i = 0; i < n; ++i) {
            std::string content = ContentOf(i);
            registry.Add(KeyOf(i).c_str(), &content[0]);
        }
        std::vector<long> order(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i)
            order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(12345));
        for (long i : order)
            keys.push_back(KeyOf(i));
    }

    const std::string& Next() {
        const std::string& key = keys[next];
        next = next + 1 == keys.size() ? 0 : next + 1;
        return key;
    }

    static FilledRegistry& OfSize(long n) {
        static std::map<long, std::unique_ptr<FilledRegistry>> tables;
        std::unique_ptr<FilledRegistry>& table = tables[n];
        if (!table)
            table.reset(new FilledRegistry(n));
        return *table;
    }

    SLRegistry registry;
    std::vector<std::string> keys;
    size_t next = 0;
    std::string newest; // the key that stands last in the table
};

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

void BM_Lookup(benchmark::State& state) {
    FilledRegistry& table = FilledRegistry::OfSize(state.range(0));
    char buffer[1024];
    for (auto _ : state) {
        long found = table.registry.Return(table.Next().c_str(), buffer, sizeof buffer);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(buffer[0]);
    }
}

// One key over and over: the table stays in the cache, so this shows the
// cost of finding an entry without the memory latency of a large table.
void BM_LookupSameKey(benchmark::State& state) {
    FilledRegistry& table = FilledRegistry::OfSize(state.range(0));
    const std::string key = table.Next();
    char buffer[1024];
    for (auto _ : state) {
        long found = table.registry.Return(key.c_str(), buffer, sizeof buffer);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(buffer[0]);
    }
}

// Replaces existing mappings, alternating the letter case of the key so that
// every call really matches without regard to case.
void BM_Replace(benchmark::State& state) {
    FilledRegistry& table = FilledRegistry::OfSize(state.range(0));
    std::string content = "tcp://10.9.9.9:8080?%p";
    bool upper = false;
    for (auto _ : state) {
        const std::string& key = table.Next();
        if (upper)
            table.registry.Add(Upper(key).c_str(), &content[0]);
        else
            table.registry.Add(key.c_str(), &content[0]);
        upper = !upper;
    }
}

// Deletes a mapping chosen at random and publishes it again (it then stands
// last), so that the table keeps its size.
void BM_DeleteRepublish(benchmark::State& state) {
    FilledRegistry& table = FilledRegistry::OfSize(state.range(0));
    std::string content = "tcp://10.9.9.9:8080?%p";
    for (auto _ : state) {
        const std::string& key = table.Next();
        long deleted = table.registry.Delete(key.c_str());
        benchmark::DoNotOptimize(deleted);
        table.registry.Add(key.c_str(), &content[0]);
        table.newest = key;
    }
}

// The same for the newest mapping only: no later entry has to move, so this
// shows the cost of finding and unlinking on its own.
void BM_DeleteRepublishNewest(benchmark::State& state) {
    FilledRegistry& table = FilledRegistry::OfSize(state.range(0));
    const std::string key = table.newest;
    std::string content = "tcp://10.9.9.9:8080?%p";
    for (auto _ : state) {
        long deleted = table.registry.Delete(key.c_str());
        benchmark::DoNotOptimize(deleted);
        table.registry.Add(key.c_str(), &content[0]);
    }
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10)->Arg(1000)->Arg(100000);
}

BENCHMARK(BM_Lookup)->Apply(Sizes);
BENCHMARK(BM_LookupSameKey)->Apply(Sizes);
BENCHMARK(BM_Replace)->Apply(Sizes);
BENCHMARK(BM_DeleteRepublish)->Apply(Sizes);
BENCHMARK(BM_DeleteRepublishNewest)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
