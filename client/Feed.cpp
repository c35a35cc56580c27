#include "Feed.h"

#include "Json.h"

#include <cstdlib>
#include <cstring>

namespace vantreldclient {

namespace {

// One record as it stands in the text.
struct RawRecord {
    unsigned long long revision = 0;
    int kind = VLC_PUT;
    JsonSpan key;
    bool keyBase64 = false;
    bool hasKey = false;
    JsonSpan content;
    bool contentBase64 = false;
};

struct RawTop {
    JsonSpan epoch;
    unsigned long long revision = 0;
    unsigned long long oldest = 0;
    bool more = false;
};

bool ReadKind(JsonReader& reader, int& kind) {
    JsonSpan text;
    if (!reader.ReadString(text))
        return false;
    if (text.Is("put"))
        kind = VLC_PUT;
    else if (text.Is("delete"))
        kind = VLC_DELETE;
    else if (text.Is("deletetree"))
        kind = VLC_DELETE_TREE;
    else
        return false;
    return true;
}

bool ReadRecord(JsonReader& reader, RawRecord& record) {
    if (!reader.BeginObject())
        return false;
    JsonSpan name;
    while (reader.NextMember(name)) {
        bool ok = true;
        if (name.Is("revision")) {
            ok = reader.ReadUnsigned(record.revision);
        } else if (name.Is("kind")) {
            ok = ReadKind(reader, record.kind);
        } else if (name.Is("key") || name.Is("key_base64")) {
            ok = reader.ReadString(record.key);
            record.keyBase64 = name.Is("key_base64");
            record.hasKey = true;
        } else if (name.Is("content") || name.Is("content_base64")) {
            ok = reader.ReadString(record.content);
            record.contentBase64 = name.Is("content_base64");
        } else {
            ok = reader.Skip();
        }
        if (!ok)
            return false;
    }
    return !reader.Failed() && record.hasKey;
}

// Walks the body, calling onRecord for each record; false when it is not of
// the feed's shape.
template <typename OnRecord>
bool WalkFeed(const char* body, size_t length, RawTop& top, OnRecord onRecord) {
    JsonReader reader(body, length);
    if (!reader.BeginObject())
        return false;
    JsonSpan name;
    bool hasEpoch = false;
    while (reader.NextMember(name)) {
        bool ok = true;
        if (name.Is("epoch")) {
            ok = reader.ReadString(top.epoch);
            hasEpoch = true;
        } else if (name.Is("revision")) {
            ok = reader.ReadUnsigned(top.revision);
        } else if (name.Is("oldest")) {
            ok = reader.ReadUnsigned(top.oldest);
        } else if (name.Is("more")) {
            ok = reader.ReadBool(top.more);
        } else if (name.Is("changes") || name.Is("mappings")) {
            ok = reader.BeginArray();
            while (ok && reader.NextElement()) {
                RawRecord record;
                ok = ReadRecord(reader, record) && onRecord(record);
            }
            ok = ok && !reader.Failed();
        } else {
            ok = reader.Skip();
        }
        if (!ok)
            return false;
    }
    return !reader.Failed() && reader.AtEnd() && hasEpoch;
}

// Decodes one field into text; false when malformed.
bool Decode(JsonSpan span, bool base64, char*& text, const char*& out, size_t& length) {
    size_t decoded = base64 ? DecodeBase64(span, text) : DecodeJsonString(span, text);
    if (decoded == size_t(-1))
        return false;
    out = text;
    length = decoded;
    text += decoded;
    *text++ = '\0';
    return true;
}

} // namespace

FeedParse ParseFeed(const char* body, size_t length, vlc_feed** feed) {
    *feed = nullptr;
    RawTop top;
    size_t records = 0;
    size_t textBytes = 0;
    bool shaped = WalkFeed(body, length, top, [&](const RawRecord& record) {
        ++records;
        textBytes += record.key.length + record.content.length + 2;
        return true;
    });
    if (!shaped)
        return FeedParse::kMalformed;
    textBytes += top.epoch.length + 1;

    size_t headBytes = sizeof(vlc_feed);
    size_t arrayBytes = records * sizeof(vlc_record);
    char* block = static_cast<char*>(malloc(headBytes + arrayBytes + textBytes));
    if (!block)
        return FeedParse::kNoMemory;
    vlc_feed* result = reinterpret_cast<vlc_feed*>(block);
    result->records = reinterpret_cast<vlc_record*>(block + headBytes);
    char* text = block + headBytes + arrayBytes;
    size_t at = 0;
    bool decoded = WalkFeed(body, length, top, [&](const RawRecord& record) {
        vlc_record& out = result->records[at++];
        out.revision = record.revision;
        out.kind = record.kind;
        return Decode(record.key, record.keyBase64, text, out.key, out.key_length) &&
               Decode(record.content, record.contentBase64, text, out.content, out.content_length);
    });
    size_t epochLength = 0;
    if (!decoded || !Decode(top.epoch, false, text, result->epoch, epochLength)) {
        free(block);
        return FeedParse::kMalformed;
    }
    result->revision = top.revision;
    result->oldest = top.oldest;
    result->more = top.more ? 1 : 0;
    result->count = records;
    *feed = result;
    return FeedParse::kDone;
}

bool ReadJsonError(const char* body, size_t length, char* out, size_t size) {
    JsonReader reader(body, length);
    JsonSpan name;
    JsonSpan error;
    bool found = false;
    if (!reader.BeginObject())
        return false;
    while (reader.NextMember(name)) {
        bool isError = name.Is("error");
        bool ok = isError ? reader.ReadString(error) : reader.Skip();
        found = found || (ok && isError);
    }
    if (reader.Failed() || !found)
        return false;
    char* decoded = static_cast<char*>(malloc(error.length + 1));
    size_t decodedLength = decoded ? DecodeJsonString(error, decoded) : size_t(-1);
    if (decodedLength != size_t(-1)) {
        if (decodedLength >= size)
            decodedLength = size - 1;
        memcpy(out, decoded, decodedLength);
        out[decodedLength] = '\0';
    }
    free(decoded);
    return decodedLength != size_t(-1);
}

} // namespace vantreldclient
