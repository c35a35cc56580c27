// The header-block reader: what each caller sees of the lines, where a block
// ends, and that every bound (lines, bytes, the socket's deadline) ends it
// whatever the peer sends.
#include "SLHeaderBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SocketPairHelpers.h"

using daemontest::NowMs;
using daemontest::SendAll;

namespace {

// The two vectors run in parallel: entry i of each comes from the same callback.
struct Seen {
    std::vector<std::string> lines;
    std::vector<bool> overlong;
};

// The reader's callback. It gets its Seen through the untyped context pointer, and copies the line
// into a string at once because the reader is given one buffer for the whole block.
void Collect(void* context, char* line, bool overlong)
{
    Seen* seen = static_cast<Seen*>(context);
    seen->lines.push_back(line);
    seen->overlong.push_back(overlong);
}

// The line limit comes first, then the byte limit; {100, 8} in the table further down relies on
// the same order.
const SLHeaderLimits kLimits = {100, 65536};

class HeaderBlockTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a pair that never opened.
    void SetUp() override { ASSERT_TRUE(m_Pair.Open()); }

    // Sends everything before it starts to read, on the same thread, so the bytes must fit into
    // the socket's buffers. The deadline is a point on the monotonic clock, two seconds ahead; it
    // turns a reader that waits for more into a failure instead of a hang.
    SLHeaderBlockEnd Read(const std::string& bytes, SLHeaderOverlong overlong,
                          const SLHeaderLimits& limits = kLimits)
    {
        EXPECT_TRUE(SendAll(m_Pair.Client(), bytes));
        m_Pair.Server()->SetDeadline(SLPlatSocket::MonotonicMillisecs() + 2000);
        char buffer[kSLHeaderLineSize];
        return SLReadHeaderBlock(m_Pair.Server(), buffer, kSLHeaderLineSize, limits, overlong,
                                 Collect, &m_Seen);
    }

    // What the socket still holds after the block, read within a short time.
    std::string Rest()
    {
        char buffer[256];
        // Recv gives up after 100 ms and returns the count it has, which is 0 and so an empty
        // string when nothing is left.
        long count = m_Pair.Server()->Recv(buffer, sizeof buffer, 100);
        return std::string(buffer, size_t(count));
    }

    SocketPair m_Pair;
    Seen m_Seen;
};

TEST_F(HeaderBlockTest, LinesReachTheCallerInOrderWithoutLineEnds)
{
    // The carriage return inside "Accept" is dropped like the one before the line feed. The empty
    // line ends the block without being reported, and what follows it stays in the socket for the
    // next reader.
    EXPECT_EQ(SLHeaderBlockComplete,
              Read("Host: x\r\nAc\rcept: */*\n\r\nafter", SLHeaderOverlongEndsBlock));
    EXPECT_EQ(m_Seen.lines, (std::vector<std::string>{"Host: x", "Accept: */*"}));
    EXPECT_EQ(m_Seen.overlong, (std::vector<bool>{false, false}));
    EXPECT_EQ("after", Rest());
}

TEST_F(HeaderBlockTest, OverlongLineEndsTheBlockWithItsRestUnread)
{
    // In this mode 126 characters are the most a line may have. The 127th already fails the read,
    // before the reader can know whether a line feed comes next.
    const std::string longest(126, 'a');
    const std::string tooLong(127, 'b');
    const std::string block = longest + "\r\n" + tooLong + "\r\nNext: 1\r\n\r\n";

    EXPECT_EQ(SLHeaderBlockCutOff, Read(block, SLHeaderOverlongEndsBlock));
    EXPECT_EQ(m_Seen.lines, (std::vector<std::string>{longest}));
    // As ReadLine leaves it: what follows the 127th character stays unread.
    EXPECT_EQ("\r\nNext: 1\r\n\r\n", Rest());
}

TEST_F(HeaderBlockTest, OverlongLineReadWholeKeepsItsStartAndGoesOn)
{
    // When overlong lines are read whole, 127 characters still fit and are not flagged, one more
    // than in the mode that ends the block.
    const std::string kept(127, 'c');
    EXPECT_EQ(SLHeaderBlockComplete,
              Read("X: " + std::string(1000, 'c') + "\r\n" + kept + "\r\nNext: 1\r\n\r\n",
                   SLHeaderOverlongReadWhole));
    ASSERT_EQ(3u, m_Seen.lines.size());
    // The kept start has 127 characters: 3 for "X: " and 124 of the thousand that follow. The
    // other 876 are read and dropped, so the next line starts where it should.
    EXPECT_EQ("X: " + std::string(124, 'c'), m_Seen.lines[0]);
    EXPECT_EQ(kept, m_Seen.lines[1]);
    EXPECT_EQ("Next: 1", m_Seen.lines[2]);
    EXPECT_EQ(m_Seen.overlong, (std::vector<bool>{true, false, false}));
}

TEST_F(HeaderBlockTest, LineAndByteLimitsEndTheBlock)
{
    struct Case {
        const char* name;
        std::string block;
        SLHeaderLimits limits;
        SLHeaderBlockEnd end;
        size_t linesSeen;
    };
    std::string hundred;
    // A hundred lines of 6 bytes make 600 bytes, far below the byte limit, so the line limit alone
    // decides the first two cases.
    for (int i = 0; i < 100; ++i)
        hundred += "X: 1\r\n";
    // The byte limit counts line ends and the closing empty line: "X: 1" with both takes 6 + 2 = 8
    // bytes and passes, while "X: 12" takes 9 and fails after its line was reported. In the last
    // case the four characters and four carriage returns use up the 8 bytes before the line feed,
    // so no line is reported.
    const std::vector<Case> cases = {
        {"as many lines as allowed", hundred + "\r\n", kLimits, SLHeaderBlockComplete, 100},
        {"one line more", hundred + "X: 1\r\n\r\n", kLimits, SLHeaderBlockOverLimit, 100},
        {"exactly the bytes allowed", "X: 1\r\n\r\n", {100, 8}, SLHeaderBlockComplete, 1},
        {"one byte more", "X: 12\r\n\r\n", {100, 8}, SLHeaderBlockOverLimit, 1},
        {"carriage returns count", "X: 1\r\r\r\r\n\r\n", {100, 8}, SLHeaderBlockOverLimit, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pair for each case, since a block that stops at a limit leaves bytes behind that would
        // become the start of the next one.
        SocketPair pair;
        ASSERT_TRUE(pair.Open());
        ASSERT_TRUE(SendAll(pair.Client(), c.block));
        Seen seen;
        char buffer[kSLHeaderLineSize];
        pair.Server()->SetDeadline(SLPlatSocket::MonotonicMillisecs() + 2000);
        EXPECT_EQ(c.end, SLReadHeaderBlock(pair.Server(), buffer, kSLHeaderLineSize, c.limits,
                                           SLHeaderOverlongReadWhole, Collect, &seen));
        EXPECT_EQ(c.linesSeen, seen.lines.size());
    }
}

TEST_F(HeaderBlockTest, PeerClosingCutsTheBlockOff)
{
    // Sent here and not through Read, because the client has to close between the sending and the
    // reading.
    ASSERT_TRUE(SendAll(m_Pair.Client(), "Host: x\r\nHalf"));
    m_Pair.CloseClient();
    char buffer[kSLHeaderLineSize];
    EXPECT_EQ(SLHeaderBlockCutOff,
              SLReadHeaderBlock(m_Pair.Server(), buffer, kSLHeaderLineSize, kLimits,
                                SLHeaderOverlongReadWhole, Collect, &m_Seen));
    // "Half" never got its line feed, so it is not reported as a line.
    EXPECT_EQ(m_Seen.lines, (std::vector<std::string>{"Host: x"}));
}

TEST_F(HeaderBlockTest, TheSocketsDeadlineEndsABlockThatNeverEnds)
{
    // The client stays open with a line unfinished, so the deadline is the one thing that can end
    // the read. The result then differs from the one for a closed peer.
    ASSERT_TRUE(SendAll(m_Pair.Client(), "Host: x\r\nTrick"));
    long start = NowMs();
    m_Pair.Server()->SetDeadline(SLPlatSocket::MonotonicMillisecs() + 300);
    char buffer[kSLHeaderLineSize];
    EXPECT_EQ(SLHeaderBlockOverLimit,
              SLReadHeaderBlock(m_Pair.Server(), buffer, kSLHeaderLineSize, kLimits,
                                SLHeaderOverlongEndsBlock, Collect, &m_Seen));
    long elapsed = NowMs() - start;
    // The lower bound leaves 50 ms for timer rounding, the upper one leaves room for a slow
    // machine.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 5000);
}

} // namespace
