// The driver of bench/fleet: talks to the daemons of the fleet's hosts
// (10.77.0.1, .2, ... by default) through the client library.
//
//   fleet_probe load HOSTS MAPPINGS ETCD [LOAD_SECONDS]
//                                         publish MAPPINGS keys on each host, one
//                                         thread per host (four from 20,000 mappings);
//                                         then wait until etcd (the
//                                         gateway at ETCD, host:port) holds every
//                                         host's keys, and until every host holds all
//                                         other hosts' keys below fleet/ (the entry
//                                         count of its health report)
//   fleet_probe propagate HOSTS SAMPLES   publish one key at a time on host s % HOSTS
//                                         and time until every other host holds it
//                                         (its change feed reports it), then the same
//                                         for its deletion
//   fleet_probe churn HOSTS MAPPINGS SECONDS PERCENT ETCD
//                                         replace PERCENT % of each host's mappings per
//                                         minute (new contents, keys chosen at random)
//                                         for SECONDS; every 5 s check that etcd holds
//                                         every host's keys and every host the whole
//                                         fleet; at the end time until the last changes
//                                         show on every other host with their contents
//
// Keys are about 30 bytes ("svc/payments-0000042/endpoint") and contents about
// 50. Prints "name value" lines. Every wait is bounded (60 s per phase; the
// load's by LOAD_SECONDS, default 600).
#include "vantreld_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int kTimeoutMs = 5000;
const unsigned short kPort = 3580;
const unsigned short kOperatorPort = 3581;

std::string g_AddressPrefix = "10.77.0.";

std::string Address(int host) { return g_AddressPrefix + std::to_string(host + 1); }
std::string HostName(int host) { return "h" + std::to_string(host + 1); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Publish(int host, const std::string& key, const std::string& content) {
    return vlc_publish(Address(host).c_str(), kPort, kTimeoutMs, key.c_str(), content.c_str(),
                       nullptr, nullptr) == VLC_OK;
}

// 1: found, 0: not found, -1: failure.
int Lookup(int host, const std::string& key) {
    char* content = nullptr;
    size_t length = 0;
    int result =
        vlc_lookup(Address(host).c_str(), kPort, kTimeoutMs, key.c_str(), "%p", &content, &length);
    vlc_free(content);
    return result == VLC_OK ? 1 : result == VLC_NOT_FOUND ? 0 : -1;
}

// A whole-number field ("entries", "revision") of the host's health
// report; -1 on failure.
long long HealthFigure(int host, const char* field) {
    char* body = nullptr;
    size_t length = 0;
    long long figure = -1;
    const std::string name = std::string("\"") + field + "\":";
    if (vlc_operator_get(Address(host).c_str(), kOperatorPort, kTimeoutMs, "/healthz", &body,
                         &length) == VLC_OK) {
        const char* at = body ? strstr(body, name.c_str()) : nullptr;
        if (at)
            figure = strtoll(at + name.size(), nullptr, 10);
    }
    vlc_free(body);
    return figure;
}

// The table's entry count; -1 on failure.
long Entries(int host) { return long(HealthFigure(host, "entries")); }

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = unsigned((unsigned char)bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= unsigned((unsigned char)bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= (unsigned char)bytes[i + 2];
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        text += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return text;
}

// How many keys etcd holds below prefix: one count-only range through its
// HTTP gateway at address:port, over a plain socket (the probe carries no
// HTTP library); -1 on failure.
long EtcdCount(const std::string& gateway, const std::string& prefix) {
    std::string end = prefix;
    end.back() = char(end.back() + 1);
    std::string body = "{\"key\":\"" + Base64(prefix) + "\",\"range_end\":\"" + Base64(end) +
                       "\",\"count_only\":true}";
    std::string host = gateway.substr(0, gateway.find(':'));
    int port = atoi(gateway.substr(gateway.find(':') + 1).c_str());
    std::string request =
        "POST /v3/kv/range HTTP/1.0\r\nHost: " + gateway +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    struct timeval limit = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, size_t(got));
    }
    if (fd >= 0)
        close(fd);
    if (reply.compare(0, 12, "HTTP/1.0 200") != 0 && reply.compare(0, 12, "HTTP/1.1 200") != 0)
        return -1;
    size_t at = reply.find("\"count\":\"");
    return at == std::string::npos ? 0 : atol(reply.c_str() + at + 9);
}

std::string Key(int i) {
    char key[64];
    snprintf(key, sizeof key, "svc/payments-%07d/endpoint", i);
    return key;
}

// About 50 bytes; version tells the contents of one key apart over a churn.
std::string Content(int host, int i, unsigned version) {
    char content[128];
    snprintf(content, sizeof content, "tcp://%s:%d/api?zone=eu-west-1&weight=1&v=%07u",
             Address(host).c_str(), 20000 + i % 40000, version);
    return content;
}

// The stored content of key on host, unchanged ("%p" as query); false when
// it is missing or the lookup failed.
bool StoredContent(int host, const std::string& key, std::string* content) {
    char* text = nullptr;
    size_t length = 0;
    int result =
        vlc_lookup(Address(host).c_str(), kPort, kTimeoutMs, key.c_str(), "%p", &text, &length);
    if (result == VLC_OK)
        content->assign(text, length);
    vlc_free(text);
    return result == VLC_OK;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t index = size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

std::string HostPrefix(int host) { return "/vantreld/hosts/" + HostName(host) + "/"; }

int Load(int hosts, int mappings, const std::string& etcd, long seconds) {
    Clock::time_point start = Clock::now();
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    // Four publishers per host for the large shapes, so that loading a
    // hundred thousand mappings takes seconds rather than minutes.
    const int perHost = mappings >= 20000 ? 4 : 1;
    for (int h = 0; h < hosts; ++h)
        for (int t = 0; t < perHost; ++t)
            threads.emplace_back([&, h, t] {
                for (int i = t; i < mappings; i += perHost)
                    if (!Publish(h, Key(i), Content(h, i, 0)))
                        ++failed;
            });
    for (std::thread& t : threads)
        t.join();
    printf("load_publish_seconds %.3f\n", Seconds(Clock::now() - start));
    printf("load_publish_failures %d\n", failed.load());
    fflush(stdout);
    Clock::time_point deadline = start + std::chrono::seconds(seconds);
    // Every host's mappings in etcd.
    for (int h = 0; h < hosts;) {
        if (EtcdCount(etcd, HostPrefix(h)) == mappings) {
            ++h;
            continue;
        }
        if (Clock::now() > deadline) {
            printf("load_in_etcd no (%s: %ld keys)\n", HostName(h).c_str(),
                   EtcdCount(etcd, HostPrefix(h)));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    printf("load_in_etcd_seconds %.3f\n", Seconds(Clock::now() - start));
    fflush(stdout);
    // Every host holding the whole fleet: its own and every other's.
    const long expected = long(hosts) * mappings;
    Clock::time_point said = Clock::now();
    for (int h = 0; h < hosts;) {
        long entries = Entries(h);
        if (entries == expected) {
            ++h;
            continue;
        }
        if (Clock::now() - said > std::chrono::seconds(15)) {
            fprintf(stderr, "fleet_probe: after %.0f s %s holds %ld of %ld\n",
                    Seconds(Clock::now() - start), HostName(h).c_str(), entries, expected);
            said = Clock::now();
        }
        if (Clock::now() > deadline) {
            printf("load_converged no (%s: %ld entries)\n", HostName(h).c_str(), Entries(h));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    printf("load_converged_seconds %.3f\n", Seconds(Clock::now() - start));
    return 0;
}

// The daemon's current revision; -1 on failure.
long long Revision(int host) { return HealthFigure(host, "revision"); }

// Waits on host's change feed, after revision since, for the key's put
// (wantFound) or delete; true once it came. The feed answers once the change
// is in the table. Polling lookups instead would cost the daemons more than
// the change: a lookup of a key that is not there answers with the listing of
// its level, which scans the table (tens of milliseconds at a million rows).
bool AwaitChange(int host, const std::string& key, bool wantFound, long long since,
                 Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        vlc_feed* feed = nullptr;
        int result = since < 0
                         ? VLC_GONE
                         : vlc_changes(Address(host).c_str(), kOperatorPort, 10000,
                                       (unsigned long long)since, nullptr, key.c_str(), 5, &feed);
        if (result != VLC_OK) {
            // No feed to follow from there: the table itself tells.
            vlc_free(feed);
            int found = Lookup(host, key);
            if (found >= 0 && (found == 1) == wantFound)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            since = Revision(host);
            continue;
        }
        bool seen = false;
        for (size_t r = 0; r < feed->count; ++r) {
            const vlc_record& record = feed->records[r];
            if (key == std::string(record.key, record.key_length) &&
                (record.kind == VLC_PUT) == wantFound)
                seen = true;
        }
        since = feed->more && feed->count > 0 ? (long long)feed->records[feed->count - 1].revision
                                              : (long long)feed->revision;
        vlc_free(feed);
        if (seen)
            return true;
    }
    return false;
}

// The revisions of every host, taken before a change so that waiting from
// them cannot miss it.
std::vector<long long> Revisions(int hosts) {
    std::vector<long long> revisions;
    for (int h = 0; h < hosts; ++h)
        revisions.push_back(Revision(h));
    return revisions;
}

// Waits until every other host holds the key's change (a publish for
// wantFound, else a delete); returns each host's delay in ms, negative for
// one that never did.
std::vector<double> TimeSpread(int origin, int hosts, const std::string& key, bool wantFound,
                               const std::vector<long long>& since, Clock::time_point start) {
    std::vector<double> delays(size_t(hosts), 0.0);
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h) {
        if (h == origin)
            continue;
        threads.emplace_back([&, h] {
            Clock::time_point deadline = start + std::chrono::seconds(60);
            delays[size_t(h)] = AwaitChange(h, key, wantFound, since[size_t(h)], deadline)
                                    ? Seconds(Clock::now() - start) * 1000.0
                                    : -1;
        });
    }
    for (std::thread& t : threads)
        t.join();
    delays.erase(delays.begin() + origin);
    return delays;
}

void Report(const char* name, const std::vector<double>& all, const std::vector<double>& pairs) {
    printf("%s_all_p50_ms %.1f\n", name, Percentile(all, 0.50));
    printf("%s_all_p99_ms %.1f\n", name, Percentile(all, 0.99));
    printf("%s_all_max_ms %.1f\n", name, Percentile(all, 1.0));
    printf("%s_pair_p50_ms %.1f\n", name, Percentile(pairs, 0.50));
    printf("%s_pair_p99_ms %.1f\n", name, Percentile(pairs, 0.99));
}

int Propagate(int hosts, int samples) {
    std::vector<double> publishAll, publishPairs, deleteAll, deletePairs;
    int missed = 0;
    for (int s = 0; s < samples; ++s) {
        int origin = s % hosts;
        std::string key = "probe/" + std::to_string(s);
        std::string fleetKey = "fleet/" + HostName(origin) + "/" + key;
        for (int phase = 0; phase < 2; ++phase) {
            // The deletion follows the publish by a varying time, so that it
            // does not fall at the same point of the mirror's dump cycle.
            if (phase == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds((s * 71) % 300));
            std::vector<long long> since = Revisions(hosts);
            Clock::time_point start = Clock::now();
            bool sent = phase == 0 ? Publish(origin, key, "probe %p")
                                   : vlc_delete(Address(origin).c_str(), kPort, kTimeoutMs,
                                                key.c_str(), nullptr, nullptr) == VLC_OK;
            if (!sent) {
                ++missed;
                continue;
            }
            std::vector<double> delays =
                TimeSpread(origin, hosts, fleetKey, phase == 0, since, start);
            double slowest = 0;
            for (double d : delays) {
                if (d < 0)
                    ++missed;
                slowest = std::max(slowest, d);
                (phase == 0 ? publishPairs : deletePairs).push_back(d);
            }
            (phase == 0 ? publishAll : deleteAll).push_back(slowest);
        }
        // Spread the samples over the dump cycle instead of locking to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(37 + (s * 53) % 250));
    }
    printf("samples %d\n", samples);
    printf("missed %d\n", missed);
    Report("publish", publishAll, publishPairs);
    Report("delete", deleteAll, deletePairs);
    return missed == 0 ? 0 : 1;
}

// Replaces mappings on every host at the given rate for the given time
// while checking that the fleet stays whole, then waits until the last
// changes of every host show, with their contents, on all the others.
int Churn(int hosts, int mappings, int seconds, double percent, const std::string& etcd) {
    const double perSecond = mappings * percent / 100.0 / 60.0; // per host
    const int kRemembered = 200;
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0}, failed{0};
    // The last keys each host changed, with their contents.
    std::vector<std::vector<std::pair<int, std::string>>> last(static_cast<size_t>(hosts));
    Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h)
        threads.emplace_back([&, h] {
            unsigned seed = 2654435761u * unsigned(h + 1);
            std::vector<std::pair<int, std::string>>& mine = last[size_t(h)];
            for (long n = 0; !stop.load(); ++n) {
                Clock::time_point due =
                    start + std::chrono::microseconds(long(double(n) * 1e6 / perSecond));
                std::this_thread::sleep_until(due);
                if (stop.load())
                    break;
                seed = seed * 1103515245u + 12345u;
                int i = int((seed >> 8) % unsigned(mappings));
                std::string content = Content(h, i, unsigned(n + 1));
                if (Publish(h, Key(i), content)) {
                    ++sent;
                    mine.emplace_back(i, content);
                    if (mine.size() > size_t(2 * kRemembered))
                        mine.erase(mine.begin(), mine.end() - kRemembered);
                } else {
                    ++failed;
                }
            }
        });
    // The fleet stays whole: every check sees each host's keys in etcd and
    // the whole fleet on every host (the churn replaces, so the counts hold).
    const long expected = long(hosts) * mappings;
    long checks = 0, broken = 0, fewestInEtcd = mappings, fewestOnHost = expected;
    Clock::time_point end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        bool whole = true;
        for (int h = 0; h < hosts; ++h) {
            long inEtcd = EtcdCount(etcd, HostPrefix(h));
            long onHost = Entries(h);
            fewestInEtcd = std::min(fewestInEtcd, inEtcd);
            fewestOnHost = std::min(fewestOnHost, onHost);
            whole = whole && inEtcd == mappings && onHost == expected;
        }
        ++checks;
        if (!whole)
            ++broken;
    }
    stop.store(true);
    for (std::thread& t : threads)
        t.join();
    double span = Seconds(Clock::now() - start);
    Clock::time_point stopped = Clock::now();
    printf("churn_seconds %.1f\n", span);
    printf("churn_changes %ld\n", sent.load());
    printf("churn_rate_per_second %.1f\n", double(sent.load()) / span);
    printf("churn_failures %ld\n", failed.load());
    printf("churn_checks %ld\n", checks);
    printf("churn_checks_not_whole %ld\n", broken);
    printf("churn_fewest_keys_of_a_host_in_etcd %ld\n", fewestInEtcd);
    printf("churn_fewest_entries_on_a_host %ld\n", fewestOnHost);
    fflush(stdout);
    // The last changes of each host, with their contents, on every other.
    long pending = 0;
    Clock::time_point deadline = stopped + std::chrono::seconds(60);
    for (int h = 0; h < hosts; ++h) {
        std::vector<std::pair<int, std::string>>& mine = last[size_t(h)];
        // In order, so that a key changed twice keeps its later content.
        std::map<int, std::string> latest;
        for (size_t k = mine.size() > size_t(kRemembered) ? mine.size() - kRemembered : 0;
             k < mine.size(); ++k)
            latest[mine[k].first] = mine[k].second;
        for (int other = 0; other < hosts; ++other) {
            if (other == h)
                continue;
            for (const auto& [i, content] : latest) {
                std::string fleetKey = "fleet/" + HostName(h) + "/" + Key(i);
                std::string seen;
                while (!(StoredContent(other, fleetKey, &seen) && seen == content) &&
                       Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (seen != content)
                    ++pending;
            }
        }
    }
    printf("churn_settled_seconds %.3f\n", Seconds(Clock::now() - stopped));
    printf("churn_last_changes_missing %ld\n", pending);
    return broken == 0 && pending == 0 && failed.load() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* prefix = getenv("FLEET_ADDRESS_PREFIX"))
        g_AddressPrefix = prefix;
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "load")
        return Load(atoi(argv[2]), atoi(argv[3]), argv[4], argc == 6 ? atol(argv[5]) : 600);
    if (argc == 7 && std::string(argv[1]) == "churn")
        return Churn(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atof(argv[5]), argv[6]);
    if (argc == 4 && std::string(argv[1]) == "propagate")
        return Propagate(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr, "usage: fleet_probe load HOSTS MAPPINGS ETCD [LOAD_SECONDS] | propagate HOSTS "
                    "SAMPLES | churn HOSTS MAPPINGS SECONDS PERCENT ETCD\n");
    return 2;
}
