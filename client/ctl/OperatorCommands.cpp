#include "OperatorCommands.h"

#include "DumpLines.h"
#include "Json.h"
#include "JsonOutput.h"
#include "SettingsFile.h"

#include "vantreld_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantreldctl {

namespace {

// Where the daemon's operator port is, or 0 (reported) when it is not
// known: the settings give it for the daemon of the settings file, and a
// daemon named by another --port needs --operator-port, so that a command
// never reads another daemon's table.
unsigned short OperatorPortOf(const Options& o) {
    if (o.operatorPort != 0)
        return o.operatorPort;
    if (!o.portGiven || o.port == vantreld_settings::ClientDefaultPort()) {
        unsigned short port = vantreld_settings::ClientDefaultOperatorPort();
        if (port == 0)
            fprintf(stderr, "vantreldctl: the daemon's settings turn its operator port off "
                            "(OperatorPort = 0)\n");
        return port;
    }
    fprintf(stderr,
            "vantreldctl: the operator port of the daemon on port %u is not known; name it "
            "with --operator-port\n",
            o.port);
    return 0;
}

std::string RecordLine(const vlc_record& r, const char* kind, bool json) {
    std::string key(r.key, r.key_length);
    std::string content(r.content, r.content_length);
    if (!json)
        return std::to_string(r.revision) + '\t' + kind + '\t' + EscapeForLine(key) + '\t' +
               EscapeForLine(content) + '\n';
    std::string line = "{\"revision\": " + std::to_string(r.revision) + ", \"kind\": \"" + kind +
                       "\", " + JsonBytesField("key", key);
    if (r.kind == VLC_PUT)
        line += ", " + JsonBytesField("content", content);
    return line + "}\n";
}

const char* KindName(int kind) {
    switch (kind) {
    case VLC_DELETE:
        return "delete";
    case VLC_DELETE_TREE:
        return "deletetree";
    default:
        return "put";
    }
}

int Fail(const char* what, int result) {
    fprintf(stderr, "vantreldctl: %s: %s\n", what, vlc_message());
    // The feed's own result is reported as a refusal: the exit statuses are
    // those of every other command.
    return result == VLC_GONE ? VLC_REFUSED : result;
}

// One line per record; false when standard output failed.
bool PrintRecords(const vlc_feed& feed, bool json) {
    std::string lines;
    for (size_t i = 0; i < feed.count; ++i)
        lines += RecordLine(feed.records[i], KindName(feed.records[i].kind), json);
    if (fwrite(lines.data(), 1, lines.size(), stdout) != lines.size() || fflush(stdout) != 0) {
        fprintf(stderr, "vantreldctl: cannot write the output: %s\n", strerror(errno));
        return false;
    }
    return true;
}

// The epoch and revision the daemon is at now, from its health report.
int CurrentPosition(const Options& t, unsigned short port, std::string& epoch,
                    unsigned long long& revision) {
    char* body = nullptr;
    size_t length = 0;
    int result = vlc_operator_get(t.host.c_str(), port, t.timeoutMs, "/healthz", &body, &length);
    bool haveEpoch = false;
    bool haveRevision = false;
    if (result == VLC_OK) {
        vantreldclient::JsonReader reader(body, length);
        vantreldclient::JsonSpan name;
        reader.BeginObject();
        while (reader.NextMember(name)) {
            if (name.Is("epoch")) {
                vantreldclient::JsonSpan text;
                haveEpoch = reader.ReadString(text);
                epoch.assign(text.begin, text.length);
            } else if (name.Is("revision")) {
                haveRevision = reader.ReadUnsigned(revision);
            } else {
                reader.Skip();
            }
        }
    }
    vlc_free(body);
    if (result != VLC_OK)
        return Fail("watch", result);
    if (!haveEpoch || !haveRevision) {
        fprintf(stderr, "vantreldctl: watch: the health report names no epoch and revision\n");
        return VLC_REFUSED;
    }
    return VLC_OK;
}

} // namespace

int Watch(const Options& t, const char* prefix) {
    unsigned short port = OperatorPortOf(t);
    if (port == 0)
        return VLC_NO_CONNECTION;
    bool json = t.output == OutputFormat::Json;
    unsigned long long since = t.since;
    bool sinceGiven = t.sinceGiven;
    std::string epoch;
    bool epochKnown = false;
    if (!sinceGiven) {
        int result = CurrentPosition(t, port, epoch, since);
        if (result != VLC_OK)
            return result;
        epochKnown = true;
    }
    const int pollTimeoutMs = kWatchWaitSeconds * 1000 + t.timeoutMs;
    for (;;) {
        vlc_feed* feed = nullptr;
        int result =
            vlc_changes(t.host.c_str(), port, pollTimeoutMs, since,
                        epochKnown ? epoch.c_str() : nullptr, prefix, kWatchWaitSeconds, &feed);
        if (result == VLC_GONE && epochKnown && epoch != feed->epoch) {
            // The daemon started again, empty: its new life's changes all
            // follow from its start.
            fprintf(stderr,
                    "vantreldctl: watch: the daemon restarted; following it from its start\n");
            epoch = feed->epoch;
            since = 0;
            vlc_free(feed);
            continue;
        }
        if (result != VLC_OK) {
            vlc_free(feed);
            return Fail("watch", result);
        }
        bool printed = PrintRecords(*feed, json);
        epoch = feed->epoch;
        epochKnown = true;
        // With a prefix the records are a part of what happened: once no
        // more follow, every change up to the daemon's revision was seen.
        if (feed->more && feed->count > 0)
            since = feed->records[feed->count - 1].revision;
        else if (!feed->more && feed->revision > since)
            since = feed->revision;
        vlc_free(feed);
        if (!printed)
            return VLC_REFUSED;
    }
}

int Status(const Options& t) {
    unsigned short port = OperatorPortOf(t);
    if (port == 0)
        return VLC_NO_CONNECTION;
    char* body = nullptr;
    size_t length = 0;
    int result = vlc_operator_get(t.host.c_str(), port, t.timeoutMs, "/healthz", &body, &length);
    if (result != VLC_OK) {
        vlc_free(body);
        return Fail("status", result);
    }
    std::string out;
    if (t.output == OutputFormat::Json) {
        out.assign(body, length);
        if (out.empty() || out.back() != '\n')
            out += '\n';
    } else {
        // Each member on a line of its own: "name: value".
        vantreldclient::JsonReader reader(body, length);
        vantreldclient::JsonSpan name;
        reader.BeginObject();
        while (reader.NextMember(name)) {
            vantreldclient::JsonSpan text;
            bool quoted = false;
            if (!reader.ReadAnyText(text, quoted))
                break;
            std::string value(text.begin, text.length);
            size_t decoded =
                quoted ? vantreldclient::DecodeJsonString(text, &value[0]) : value.size();
            value.resize(decoded == size_t(-1) ? 0 : decoded);
            out += std::string(name.begin, name.length) + ": " + EscapeForLine(value) + '\n';
        }
        if (reader.Failed()) {
            vlc_free(body);
            fprintf(stderr, "vantreldctl: status: the health report is not a JSON object\n");
            return VLC_REFUSED;
        }
    }
    vlc_free(body);
    fputs(out.c_str(), stdout);
    return VLC_OK;
}

} // namespace vantreldctl
