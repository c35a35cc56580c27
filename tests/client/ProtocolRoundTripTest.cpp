// The daemon's code and the client library's meet: replies the daemon's
// reply functions write are read by the client's parsers, and requests the
// client builds are recognised by the daemon's parser, so that a change to
// either side that the other does not follow fails here.
#include "SocketPairHelpers.h"

#include "ByteBuffer.h"
#include "Document.h"
#include "DumpPage.h"
#include "Listing.h"
#include "Request.h"

#include "SLConnection.h"
#include "SLList.h"
#include "SLPlatSocket.h"
#include "SLReplyUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace vantreldclient;

namespace {

// What the daemon's code sends on one connection, read whole by the peer.
std::string DaemonReply(const std::function<void(SLPlatSocket*)>& send) {
    // The send function runs to its end before anything is read, on this same thread, so a reply
    // has to fit into the buffers between the two sockets.
    SocketPair pair;
    if (!pair.Open())
        return "<no connection>";
    send(pair.Server());
    // ReadUntilClose() needs this close to see the end of the reply.
    pair.Server()->Close(false);
    return daemontest::ReadUntilClose(pair.Client());
}

TEST(ProtocolRoundTrip, TheDaemonsDocumentsAreTheDaemonsToTheClient) {
    // Each row pairs one of the daemon's error documents with the status the client must read from
    // it.
    struct Case {
        bool (*send)(SLPlatSocket*, long);
        int status;
    } cases[] = {
        {SLReplyUtilSendDoc_403_Forbidden, 403},
        {SLReplyUtilSendDoc_404_NotFound, 404},
        {SLReplyUtilSendDoc_413_EntityTooLarge, 413},
        {SLReplyUtilSendDoc_500_InternalError, 500},
        {SLReplyUtilSendDoc_503_ServiceUnavailable, 503},
    };
    for (const Case& c : cases) {
        std::string reply = DaemonReply([&](SLPlatSocket* socket) { c.send(socket, 2000); });
        Document document;
        ASSERT_TRUE(ParseDocument(reply.data(), reply.size(), document)) << c.status;
        EXPECT_TRUE(document.fromDaemon) << c.status;
        EXPECT_EQ(document.status, c.status);
    }

    // The listing needs its text header sent before the page. The page is flushed inside the
    // function because DaemonReply() closes the socket as soon as it returns.
    std::string listing = DaemonReply([](SLPlatSocket* socket) {
        SLList dirs;
        SLList leaves;
        dirs.AddItem("a dir");
        leaves.AddItem("leaf");
        SLReplyUtilSendTextHeader(socket, "200 OK", 2000, true);
        SLReplyPage page(socket, 2000);
        SLReplyUtilAppendListing(page, &dirs, &leaves);
        page.Flush();
    });
    Document document;
    ASSERT_TRUE(ParseDocument(listing.data(), listing.size(), document));
    EXPECT_TRUE(document.fromDaemon);
    // IsListing() judges the body alone, so the header's bytes are taken off both the start and
    // the length.
    EXPECT_TRUE(
        IsListing(listing.data() + document.bodyOffset, listing.size() - document.bodyOffset));
}

TEST(ProtocolRoundTrip, TheClientReadsBackEveryMappingOfTheDaemonsDump) {
    // The rows hold what a dump page could garble: markup characters and quotes in key and
    // content, a line break, a two-byte UTF-8 character and an empty content.
    struct Mapping {
        const char* key;
        const char* content;
    } mappings[] = {
        {"plain/key", "host:80"},
        {"<b>&\"quoted\"", "two words\nand a <tag> \"quoted\""},
        {"utf8/caf\xC3\xA9", ""},
    };
    std::string reply = DaemonReply([&](SLPlatSocket* socket) {
        SLReplyUtilSendHeader(socket, "200 OK", 2000);
        SLReplyPage page(socket, 2000);
        SLReplyUtilAppendDumpHead(page);
        for (const Mapping& m : mappings)
            SLReplyUtilAppendDumpRow(page, m.key, m.content);
        SLReplyUtilAppendDumpFooter(page);
        page.Flush();
    });
    Document document;
    ASSERT_TRUE(ParseDocument(reply.data(), reply.size(), document));
    EXPECT_TRUE(document.fromDaemon);
    vlc_mapping* parsed = nullptr;
    size_t count = 0;
    // The parser must report the page as complete, so a dump whose end it did not recognise fails
    // here even if every row was read.
    ASSERT_EQ(ParseDumpPage(reply.data() + document.bodyOffset, reply.size() - document.bodyOffset,
                            &parsed, &count),
              DumpParse::kComplete);
    // This has to stop the test on a mismatch, because the loop below uses count to index mappings
    // as well.
    ASSERT_EQ(count, sizeof mappings / sizeof mappings[0]);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(parsed[i].key, mappings[i].key);
        EXPECT_STREQ(parsed[i].shown_content, mappings[i].content);
    }
    free(parsed);
}

// The target of a request line the client built, as the daemon cuts it out.
std::string TargetOf(const ByteBuffer& request) {
    // "GET /x HTTP/1.1" gives "/x": start is 4, the next space is at 6, so two characters are
    // taken.
    std::string line(request.Data(), request.Length());
    size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

TEST(ProtocolRoundTrip, TheDaemonRecognisesEveryRequestTheClientBuilds) {
    // Holds the characters that separate parts of a URL, a plus sign, a control byte and a UTF-8
    // character. The literal text "%41" must come back as it is and not as "A", which shows that
    // the client escapes the percent sign itself.
    const char* const kAwkward = "a b?c=d&e#f+g%41/h\x01\xC3\xA9";
    struct Case {
        const char* command; // null: a lookup
        const char* key;
        const char* value;
        int code;
    } cases[] = {
        {"publish", kAwkward, kAwkward, SLCommandPublish},
        {"publish", "k", "", SLCommandPublish},
        {"delete", kAwkward, nullptr, SLCommandDelete},
        {"deletetree", "tree", nullptr, SLCommandDeleteTree},
        {"list", "dir/sub", nullptr, SLCommandList},
        {nullptr, kAwkward, nullptr, SLCommandLookup},
        {nullptr, "deletetree/x", nullptr, SLCommandLookup},
        {nullptr, "LIST", nullptr, SLCommandLookup},
    };
    // The last two rows look up keys that resemble commands: "deletetree/x" and "LIST" must still
    // come out as lookups.
    for (const Case& c : cases) {
        ByteBuffer request;
        ASSERT_TRUE(c.command ? BuildCommand(request, c.command, c.key, c.value)
                              : BuildLookup(request, c.key, nullptr));
        ASSERT_TRUE(RequestLineFits(request));
        // Kept in a named string because the daemon's parser takes a writable buffer, and first
        // and second may point into it until the checks below are done.
        std::string target = TargetOf(request);
        char* first = nullptr;
        char* second = nullptr;
        EXPECT_EQ(SLConnection::CommandFromRequest(&target[0], &first, &second), c.code) << c.key;
        EXPECT_STREQ(first, c.key);
        // An empty value is not a null one: the publish of "" is checked too, and must arrive as
        // an empty string.
        if (c.value) {
            EXPECT_STREQ(second, c.value) << c.key;
        }
    }
}

} // namespace
