// The mirror's import in process, without etcd or a daemon (publishes are
// answered at once): heap bytes per fleet row held by the view and the
// import once everything is in, and CPU per batch of 100 watch events that
// change nothing in the table (so that only the bookkeeping is timed), and
// CPU of a whole read of the fleet.
//
//   mirror_import_probe HOSTS MAPPINGS_PER_HOST
//
// Keys of about 30 bytes, contents of about 50, as bench/fleet uses them.
#include "FleetView.h"
#include "LocalImport.h"

#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kHosts[] = "p/hosts/";

size_t HeapInUse() { return mallinfo2().uordblks; }

double CpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::string Padded(std::string text, size_t size) {
    text.resize(size, 'x');
    return text;
}

mirror::EtcdEvent Mapping(size_t host, size_t key, int64_t revision) {
    mirror::EtcdEvent event;
    event.kv.key = kHosts + ("host" + std::to_string(host)) + "/" +
                   Padded("service/k" + std::to_string(key) + "/", 30);
    event.kv.value = Padded("tcp://10.0.0.1:" + std::to_string(key) + "/", 50);
    event.kv.createRevision = 2;
    event.kv.modRevision = revision;
    return event;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: mirror_import_probe HOSTS MAPPINGS_PER_HOST\n");
        return 2;
    }
    const size_t hosts = strtoul(argv[1], nullptr, 10);
    const size_t perHost = strtoul(argv[2], nullptr, 10);
    const size_t rows = hosts * perHost;
    mirror::Reporter reporter;
    mirror::Wakeup wakeup;
    const size_t heapBefore = HeapInUse();
    mirror::FleetView view(kHosts, "self", mirror::ImportBounds{rows * 2, size_t(1) << 40},
                           reporter, wakeup);
    mirror::LocalImport import(
        view, "self", [](const mirror::LocalOp&) { return mirror::LocalResult::Ok; }, reporter);
    int64_t revision = 1;
    view.replaceAll({}, revision);
    std::vector<mirror::EtcdEvent> names;
    for (size_t h = 0; h < hosts; ++h) {
        mirror::EtcdEvent event;
        event.kv.key = kHosts + ("host" + std::to_string(h));
        event.kv.value = "x";
        event.kv.lease = 7;
        event.kv.createRevision = event.kv.modRevision = ++revision;
        names.push_back(event);
    }
    view.apply(names, revision);
    size_t payload = 0;
    for (size_t h = 0; h < hosts; ++h) {
        std::vector<mirror::EtcdEvent> batch;
        for (size_t k = 0; k < perHost; ++k) {
            batch.push_back(Mapping(h, k, ++revision));
            payload += batch.back().kv.key.size() - strlen(kHosts) + batch.back().kv.value.size();
        }
        view.apply(batch, revision);
    }
    const size_t heapView = HeapInUse();
    import.update(view.takeChanges());
    while (import.apply(mirror::LocalImport::Clock::now()) && import.unfinished()) {
    }
    malloc_trim(0);
    const size_t heapAll = HeapInUse();
    printf("%zu rows, keys and contents %.0f B/row; view %.0f B/row, import %.0f B/row, "
           "together %.0f B/row\n",
           rows, double(payload) / rows, double(heapView - heapBefore) / rows,
           double(heapAll - heapView) / rows, double(heapAll - heapBefore) / rows);
    const int batches = 20;
    double cpu = 0;
    for (int b = 0; b < batches; ++b) {
        std::vector<mirror::EtcdEvent> batch;
        for (size_t i = 0; i < 100; ++i)
            batch.push_back(
                Mapping((b * 100 + i) % hosts, (b * 7919 + i * 104729) % perHost, ++revision));
        double start = CpuSeconds();
        view.apply(batch, revision);
        import.update(view.takeChanges());
        import.apply(mirror::LocalImport::Clock::now());
        cpu += CpuSeconds() - start;
    }
    printf("CPU per batch of 100 events: %.3f ms\n", cpu / batches * 1e3);
    // A whole read of the fleet again (after a compaction): every row is
    // looked at once.
    std::vector<mirror::EtcdKeyValue> kvs;
    for (const auto& [suffix, value] : view.snapshot().entries)
        kvs.push_back(mirror::EtcdKeyValue{kHosts + suffix, value.value, value.createRevision,
                                           value.modRevision, value.lease});
    double start = CpuSeconds();
    view.replaceAll(kvs, revision);
    import.update(view.takeChanges());
    while (import.apply(mirror::LocalImport::Clock::now()) && import.unfinished()) {
    }
    printf("CPU of a whole read into the view and the import: %.2f s\n", CpuSeconds() - start);
    return 0;
}
