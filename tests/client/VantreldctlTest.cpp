// vantreldctl against the real daemon, reached through the port of the
// settings file the daemon reads (ZVPUBAPPDATADIR): exact output, exit
// statuses and their messages.
#include "DaemonHelpers.h"
#include "FakeServerHelpers.h"
#include "ProcessHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using clienttest::ProgramRun;
using clienttest::RunProgram;
using daemontest::TestDaemon;

namespace {

// The limit for a whole run of a program, well above the longest time a test here accepts (3500
// ms), so a slow run fails on its own check first.
const long kRunLimitMs = 20000;

// Each test gets a fresh daemon, but the rows of a table within one test share it, so earlier rows
// set up what later rows find.
class VantreldctlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Daemon.Start()); }
    void TearDown() override { m_Daemon.Stop(); }

    // Runs vantreldctl with the daemon's settings directory, so that its
    // default port is the daemon's.
    ProgramRun Ctl(std::vector<std::string> args) {
        // args is taken by value, so putting the program path in front does not change the
        // caller's table.
        args.insert(args.begin(), VANTRELDCTL_BINARY);
        return RunProgram(args, {"ZVPUBAPPDATADIR=" + m_Daemon.SettingsOverride()}, kRunLimitMs);
    }

    TestDaemon m_Daemon;
};

// out is compared in full, errPart is searched for within the one line expected on standard error.
struct CtlCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
    const char* errPart; // null: nothing on standard error
};

// The fixed pieces of the daemon's dump page, cut from a real one.
struct RowsPage {
    // Joined in this order, with a key after rowStart and a content after rowMiddle, the pieces
    // give a page body with one row. Repeating the three row pieces gives more rows.
    std::string head, rowStart, rowMiddle, rowEnd, footer;
};

// Publishes the key K with the content V and cuts the page around them. On failure the pieces are
// left empty, so callers have to check head before using them.
RowsPage DumpPageParts() {
    TestDaemon daemon;
    RowsPage parts;
    if (!daemon.Start() ||
        daemontest::Exchange(daemon.Port(), "GET /publish?K=V HTTP/1.0\r\n\r\n").empty())
        return parts;
    std::string page = daemontest::Exchange(daemon.Port(), "GET /dumpinfo HTTP/1.0\r\n\r\n");
    // If the blank line is missing, find gives npos, and adding 4 wraps round to 3. A real match
    // gives at least 4, so the test for bodyAt < 4 below catches the failure.
    size_t bodyAt = page.find("\r\n\r\n") + 4;
    size_t key = page.find(">K<");
    size_t value = page.find(">V<");
    size_t footer = page.rfind("\r\n</table>");
    if (bodyAt < 4 || key == std::string::npos || value == std::string::npos ||
        footer == std::string::npos)
        return parts;
    // Searches backwards from the key for the start of its own row, so any table markup before
    // that stays in head.
    size_t rowAt = page.rfind("<tr>", key);
    parts.head = page.substr(bodyAt, rowAt - bodyAt);
    // key is the position of the > before K. So rowStart ends with that >, rowMiddle runs from the
    // < after K to the > before V, and the letters themselves are left out.
    parts.rowStart = page.substr(rowAt, key + 1 - rowAt);
    parts.rowMiddle = page.substr(key + 2, value + 1 - (key + 2));
    parts.rowEnd = page.substr(value + 2, footer - (value + 2));
    parts.footer = page.substr(footer);
    return parts;
}

// The rows run in order against one daemon: the publishes come first, the lookups and lists rely
// on them, and the deletes come last. Moving a row can change what others see.
TEST_F(VantreldctlTest, ExitStatusesOutputsAndMessages) {
    // The content alone is already over the 4094 characters allowed for a request line.
    const std::string tooLong(4095, 'x');
    // big has 1024 bytes, one more than a lookup can return, so it can be published and listed but
    // not looked up. In the lists, the daemon's CR LF become plain line ends and its closing empty
    // line is dropped. Listing an unknown level succeeds with no output, while deleting an unknown
    // key gives status 1.
    const CtlCase cases[] = {
        {"publish", {"publish", "svc/a b", "port=%p & 100%"}, "", 0, nullptr},
        {"publish a big content", {"publish", "big", std::string(1024, 'b')}, "", 0, nullptr},
        {"publish a key beginning with list", {"publish", "listing", "L"}, "", 0, nullptr},
        {"lookup with query", {"lookup", "svc/a b", "80"}, "port=80 & 100%", 0, nullptr},
        {"lookup without query", {"lookup", "SVC/A B"}, "port= & 100%", 0, nullptr},
        {"lookup of the key beginning with list", {"lookup", "listing"}, "L", 0, nullptr},
        {"lookup of a directory", {"lookup", "svc"}, "", 1, "directory"},
        {"lookup of nothing", {"lookup", "nothing"}, "", 1, "404 Not Found"},
        {"lookup too large", {"lookup", "big"}, "", 2, "413"},
        {"query with a blank", {"lookup", "svc/a b", "8 0"}, "", 2, "refused locally"},
        {"request line too long", {"publish", "k", tooLong}, "", 2, "refused locally"},
        {"list of the top", {"list"}, "D svc\nF big\nF listing\n", 0, nullptr},
        {"list of a level", {"list", "svc"}, "F a b\n", 0, nullptr},
        {"list of nothing", {"list", "nothing"}, "", 0, nullptr},
        {"delete of nothing", {"delete", "nothing"}, "", 1, "404 Not Found"},
        {"deletetree", {"deletetree", "svc"}, "", 0, nullptr},
        {"lookup after deletetree", {"lookup", "svc/a b"}, "", 1, "404"},
        {"delete", {"delete", "listing"}, "", 0, nullptr},
        {"unknown command", {"bogus"}, "", 2, "unknown command"},
        {"missing argument", {"publish", "k"}, "", 2, "wrong number of arguments"},
        {"bad port", {"--port", "70000", "dump"}, "", 2, "--port"},
        {"bad time-out", {"--timeout=0", "dump"}, "", 2, "--timeout"},
    };
    for (const CtlCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = Ctl(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        if (c.errPart) {
            EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
            // The first line end must be the last character, so the message is exactly one line.
            // With empty output both sides would be npos and match, but the check above fails
            // then.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

// Options may follow the command word up to its first operand; from there
// on, and after "--", every argument is an operand. help, --version, -o json
// and the messages that say what to do next.
TEST_F(VantreldctlTest, CommandLineConventions) {
    const std::string port = std::to_string(m_Daemon.Port());
    ASSERT_EQ(Ctl({"publish", "svc/a", "x"}).status, 0);
    // These two bytes are not valid UTF-8. In base64 FF FE becomes //4=, which the JSON lookup
    // below expects.
    ASSERT_EQ(Ctl({"publish", "raw", "\xff\xfe"}).status, 0);
    // Rows build on each other: opt and -dash are published here and then appear in the JSON list
    // after raw, in publishing order. JSON lists give full keys such as svc/a, where the text form
    // gives the last part alone. The newline in the invalid key is written as \n, which keeps the
    // message on one line.
    const CtlCase cases[] = {
        {"options after the command word", {"lookup", "--timeout", "3", "svc/a"}, "x", 0, nullptr},
        {"an option after the first operand is an operand",
         {"publish", "opt", "--port"},
         "",
         0,
         nullptr},
        {"which was stored", {"lookup", "opt"}, "--port", 0, nullptr},
        {"-- ends the options", {"publish", "--", "-dash", "d"}, "", 0, nullptr},
        {"a key that looks like an option", {"lookup", "--", "-dash"}, "d", 0, nullptr},
        {"unknown option after the command", {"list", "--bogus"}, "", 2, "unknown option --bogus"},
        {"lookup as JSON",
         {"lookup", "-o", "json", "svc/a", "q"},
         "{\"key\": \"svc/a\", \"content\": \"x\"}\n",
         0,
         nullptr},
        {"bytes that are not UTF-8 go in base64",
         {"-o", "json", "lookup", "raw"},
         "{\"key\": \"raw\", \"content_base64\": \"//4=\"}\n",
         0,
         nullptr},
        {"list as JSON",
         {"list", "--output=json"},
         "{\"key\": \"\", \"directories\": [{\"key\": \"svc\"}], \"mappings\": [{\"key\": "
         "\"raw\"}, {\"key\": \"opt\"}, {\"key\": \"-dash\"}]}\n",
         0,
         nullptr},
        {"list of a level as JSON",
         {"list", "-o", "json", "svc"},
         "{\"key\": \"svc\", \"directories\": [], \"mappings\": [{\"key\": \"svc/a\"}]}\n",
         0,
         nullptr},
        {"-o json where there is none", {"publish", "-o", "json", "k", "v"}, "", 2, "-o json"},
        {"an unknown format", {"list", "-o", "yaml"}, "", 2, "text or json"},
        {"a key with a control character",
         {"publish", "bad\nkey", "v"},
         "",
         1,
         "publish bad\\nkey: invalid key"},
        {"deleting a directory", {"delete", "svc"}, "", 1, "deletetree"},
        {"deleting nothing says nothing of deletetree", {"delete", "none"}, "", 1, "404 Not Found"},
        {"help of a command", {"help", "lookup"}, "", 0, nullptr},
        {"help of nothing known", {"help", "bogus"}, "", 2, "unknown command bogus"},
        {"--help after the command", {"dump", "--help"}, "", 0, nullptr},
    };
    for (const CtlCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = Ctl(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Help texts are not compared here, so their rows leave out empty. The row for an unknown
        // help topic is skipped too, but its status and message are still checked.
        bool showsHelp = c.args[0] == "help" || c.args.back() == "--help";
        if (!showsHelp) {
            EXPECT_EQ(run.out, c.out);
        }
        if (c.errPart) {
            EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
    // The table can check that a text is present but not that one is absent, so the missing hint
    // is checked here.
    EXPECT_EQ(Ctl({"delete", "none"}).err.find("deletetree"), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks that the help begins with
    // the usage line.
    EXPECT_EQ(
        Ctl({"help", "lookup"}).out.rfind("Usage: vantreldctl [OPTIONS] lookup KEY [QUERY]\n", 0),
        0u);
    // The blanks around the word make this match an indented entry, not a mention of settings
    // within a sentence.
    EXPECT_NE(Ctl({"help"}).out.find("  settings "), std::string::npos);
    EXPECT_EQ(Ctl({"--version"}).out, "vantreldctl 1.0.0\n");
}

// Each value is judged by itself: the key with a valid two-byte character is written as it is,
// while its content, the lone byte 80, is not UTF-8 and goes as gA== under content_base64. Tab and
// quotes are escaped.
TEST_F(VantreldctlTest, DumpAsJson) {
    ASSERT_EQ(Ctl({"publish", "a", "tab\there \"q\""}).status, 0);
    ASSERT_EQ(Ctl({"publish", "caf\xc3\xa9", "\x80"}).status, 0);
    ProgramRun run = Ctl({"dump", "-o", "json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"mappings\": [{\"key\": \"a\", \"content\": \"tab\\there \\\"q\\\"\"}, "
                       "{\"key\": \"caf\xc3\xa9\", \"content_base64\": \"gA==\"}]}\n");
}

// What the daemon's refusals mean, said where the daemon's settings decide
// them; the exit status stays 2.
TEST(VantreldctlHints, RefusedChangesNameTheSettingThatGovernsThem) {
    // A fake server sends the two refusals, so no table has to be filled and no second machine is
    // needed to provoke them.
    struct {
        const char* name;
        std::string reply;
        std::vector<std::string> args;
        const char* hint;
    } cases[] = {
        {"full table",
         daemontest::kInternalErrorDocument,
         {"publish", "k", "v"},
         "MaxTableMegabytes"},
        {"change from another machine",
         daemontest::kForbiddenDocument,
         {"delete", "k"},
         "local peers only (ModifyLocalOnly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clienttest::FakeServer server;
        server.Script(clienttest::FakeBehaviour::kReply, c.reply);
        std::vector<std::string> args = {VANTRELDCTL_BINARY, "--port",
                                         std::to_string(server.Port())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The settings directory does not exist, so the port comes from --port and the hint is
        // drawn from the reply alone.
        ProgramRun run = RunProgram(args, {"ZVPUBAPPDATADIR=/nonexistent"}, kRunLimitMs);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
    }
}

// vantreldctl settings: the files a daemon could read, the one taken, the
// values in force and each problem, with status 1 when there is one.
TEST_F(VantreldctlTest, SettingsShowsTheFilesTheValuesAndTheProblems) {
    // The path the daemon's settings directory leads to. The test rewrites this file itself and
    // checks what the settings command makes of it.
    const std::string file = m_Daemon.Directory() + "/vantreld/vantreld.ini";
    const std::string port = std::to_string(m_Daemon.Port());
    // Each entry of parts must occur somewhere in the output. Those ending in a line end also fix
    // how the line finishes; the others leave the rest of the message open.
    struct {
        const char* name;
        std::string text;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> parts;
    } cases[] = {
        {"the daemon's file",
         "[VANTRELD]\nServiceLocatorPort=" + port + "\nAcceptLocalOnly=True\n",
         {"settings"},
         0,
         {file + ": there, read (the one taken)\n", "Port: " + port + ", from " + file + "\n",
          "  ServiceLocatorPort = " + port + "\n", "  AcceptLocalOnly = True\n",
          "  ModifyLocalOnly = True (default)\n", "  MaxTableMegabytes = 64 (default)\n"}},
        {"problems",
         "[VANTRELD]\nServiceLocatorPort=22O11\nAcceptLocalOnly=yes\nTypo=1\n",
         {"settings"},
         1,
         {"    problem: " + file +
              ": ServiceLocatorPort = 22O11 is not a port number; using 3580\n",
          "    problem: " + file + ": AcceptLocalOnly = yes is not a boolean",
          "    problem: " + file + ": Typo = 1 is no setting", "Port: 3580, from " + file + "\n",
          "3 problem(s)"}},
        {"--port", "[VANTRELD]\n", {"--port", "9", "settings"}, 0, {"Port: 9, from --port\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal, since a failed write would leave the previous row's text in place and test that
        // instead. In the second row, 22O11 has a letter O among its digits, so it is no number
        // and the port falls back to 3580; its three bad lines make the three problems.
        ASSERT_TRUE(daemontest::WriteWholeFile(file, c.text));
        ProgramRun run = Ctl(c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        for (const std::string& part : c.parts)
            EXPECT_NE(run.out.find(part), std::string::npos) << part << "\nin:\n" << run.out;
        // Problems are part of the report on standard output, so standard error stays empty even
        // when the status is 1.
        EXPECT_EQ(run.err, "");
    }
    // With the file gone the command still succeeds: a missing file is reported but does not count
    // as a problem.
    ASSERT_EQ(remove(file.c_str()), 0);
    ProgramRun run = Ctl({"settings"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(file + ": not there\n"), std::string::npos) << run.out;
}

// Run by root, vantreldctl takes the port of a root-started daemon's file
// below /tmp, else that of the installed unit's file: here /etc is a tmpfs
// of a private mount namespace holding only the unit's file.
TEST_F(VantreldctlTest, RootTakesTheInstalledUnitsFileWhenNoRootStartedDaemonHasOne) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root: the order for root, and a private /etc";
    const std::string port = std::to_string(m_Daemon.Port());
    // Published from outside the namespace. Just the mounts are separated later, not the network,
    // so the lookup inside still reaches this daemon.
    ASSERT_EQ(Ctl({"publish", "unit/k", "v"}).status, 0);
    // sh -c takes the argument after the script as $0, which is the path of vantreldctl here. Each
    // step runs only if the one before succeeded, and exec makes the status of the lookup that of
    // the whole run.
    const std::string script =
        "mount -t tmpfs tmpfs /etc && mkdir -p /etc/Tarvenex/vantreld && "
        "printf '[VANTRELD]\\nServiceLocatorPort = " +
        port +
        "\\n' >/etc/Tarvenex/vantreld/vantreld.ini && \"$0\" settings && exec \"$0\" lookup unit/k";
    // The tmpfs is mounted over /etc inside the new mount namespace, so the machine's own /etc is
    // not touched.
    ProgramRun run =
        RunProgram({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, VANTRELDCTL_BINARY},
                   {"ZVPUBAPPDATADIR=/nonexistent-vantreld"}, kRunLimitMs);
    // Skips only when the error output names unshare; other failures go on to the checks below and
    // fail there.
    if (run.status != 0 && run.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    // The line order shows the order of the search: the file below /tmp is tried first, and the
    // unit's file is taken because that one is missing.
    EXPECT_NE(run.out.find("  a daemon started by root (below its new root /tmp): "
                           "/tmp/nonexistent-vantreld/vantreld/vantreld.ini: not there\n"
                           "  the installed systemd unit's daemon: "
                           "/etc/Tarvenex/vantreld/vantreld.ini: there, read (the one taken)\n"
                           "Port: " +
                           port + ", from /etc/Tarvenex/vantreld/vantreld.ini\n"),
              std::string::npos)
        << run.out;
    // The lookup runs after settings and adds no line end, so its content v is the last byte of
    // the output.
    EXPECT_EQ(run.out.substr(run.out.size() - 1), "v");
}

TEST_F(VantreldctlTest, DumpWritesOneEscapedLinePerMappingWithExactContents) {
    // Chosen to break a simple line format or the page's markup: tabs, line ends and backslashes
    // in the values, and entities that the page could not give back exactly.
    const std::vector<std::vector<std::string>> publishes = {
        {"plain", "port=%p"},
        {"list/a\\b", "tab\there\r\nline\\end"},
        {"<b>&amp;", "&lt;&nbsp;  \"q\""},
        {"empty", ""},
    };
    for (const auto& p : publishes)
        ASSERT_EQ(Ctl({"publish", p[0], p[1]}).status, 0);
    ProgramRun run = Ctl({"dump"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Backslash, tab, CR and LF are escaped in keys and contents, so the one raw tab in a line
    // separates the two. &lt; and %p come out as published, which reading the page alone could not
    // ensure for the entity. An empty content leaves the tab at the end of the line.
    EXPECT_EQ(run.out, "plain\tport=%p\n"
                       "list/a\\\\b\ttab\\there\\r\\nline\\\\end\n"
                       "<b>&amp;\t&lt;&nbsp;  \"q\"\n"
                       "empty\t\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(VantreldctlTest, DumpShowsTooLargeContentsAsThePageGivesThemWithStatus2) {
    ASSERT_EQ(Ctl({"publish", "small", "s"}).status, 0);
    // 1502 bytes, over the 1023 a lookup can return. The blank near the end shows that the entity
    // the page uses for it is turned back.
    ASSERT_EQ(Ctl({"publish", "large", std::string(1500, 'L') + " x"}).status, 0);
    ProgramRun run = Ctl({"dump"});
    // The dump is still written in full and in order, and the status alone tells a script that one
    // content may not be exact.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "small\ts\nlarge\t" + std::string(1500, 'L') + " x\n");
    EXPECT_NE(run.err.find("1 content(s) could not be read exactly"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("413"), std::string::npos) << run.err;
}

TEST_F(VantreldctlTest, LookupWritesTheContentByteForByte) {
    // %25 must not be decoded, and the CR LF at the end is part of the content: the program adds
    // and removes nothing.
    const std::string content = "\x01\xff\xc3\xa9 %25 \t\r\n";
    ASSERT_EQ(Ctl({"publish", "raw", content}).status, 0);
    ProgramRun run = Ctl({"lookup", "raw"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, content);
}

TEST(VantreldctlConnection, NoDaemonGivesStatus3WithinTheTimeOut) {
    // Has to live until the loop ends, because two rows connect to its port.
    clienttest::FakeServer silent;
    silent.Script(clienttest::FakeBehaviour::kSilence);
    const std::string free = std::to_string(daemontest::FindFreePort());
    const std::string quiet = std::to_string(silent.Port());
    // --timeout takes seconds with a fraction, so 0.4 is 400 ms; atLeastMs allows 10 ms less for
    // rounding. The refused row has no lower limit, since it should fail at once.
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* errPart;
        long atLeastMs;
        long belowMs;
    } cases[] = {
        {"refused", {VANTRELDCTL_BINARY, "--port", free, "list"}, "no connection", 0, 2000},
        {"silent",
         {VANTRELDCTL_BINARY, "--timeout", "0.4", "--port", quiet, "lookup", "k"},
         "time-out",
         390,
         3000},
        {"silent dump",
         {VANTRELDCTL_BINARY, "--timeout=0.4", "--port=" + quiet, "dump"},
         "time-out",
         390,
         3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = RunProgram(c.args, {"ZVPUBAPPDATADIR=/nonexistent"}, kRunLimitMs);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
        EXPECT_GE(run.elapsedMs, c.atLeastMs);
        EXPECT_LT(run.elapsedMs, c.belowMs);
    }
}

// A server that is not the daemon, or that sends without end: every command
// ends within its time-out or its bound with status 3, a message that names
// the bound or what came back, and little memory.
TEST(VantreldctlHostileServer, EveryCommandEndsWithinItsBoundsWithStatus3) {
    const std::string header = daemontest::kOkHeader;
    const RowsPage rows = DumpPageParts();
    // Must be fatal: with empty pieces emptyRow would be empty too, and the loop that fills
    // emptyRows would never end.
    ASSERT_FALSE(rows.head.empty());
    // A row with neither key nor content. It costs little to send yet still counts as a mapping to
    // a reader that does not bound what it takes in.
    const std::string emptyRow = rows.rowStart + rows.rowMiddle + rows.rowEnd;
    std::string emptyRows;
    while (emptyRows.size() < 65536)
        emptyRows += emptyRow;
    // Sent over and over as one block of 64 KiB, so a row without a pause reaches its size bound
    // long before its time-out.
    const std::string endless(65536, 'x');
    const std::string bare200 = "HTTP/1.0 200 OK\r\n\r\n";
    const std::string other200 = "HTTP/1.1 200 OK\r\nServer: other\r\n\r\n<html></html>";
    const long kForEver = -1;
    // The streams that start with the daemon's header and page head get past the check of who is
    // answering, so they test the bounds on size and time. In the row with ten slow rows, 10 * 150
    // ms is 1.5 s, within the time-out of 2 s, so the page arrives and the lookups have to share
    // what is left. A new time-out for each lookup would pass the limit of 3500 ms.
    struct {
        const char* name;
        clienttest::FakeStream stream;
        std::vector<std::string> args;
        const char* errPart;
        long belowMs;
    } cases[] = {
        {"lookup: endless data", {"", endless, kForEver, 0, ""}, {"lookup", "k"}, "64 KiB", 3000},
        {"list: endless data",
         {header, endless, kForEver, 0, ""},
         {"--max-reply-megabytes", "2", "list"},
         "--max-reply-megabytes",
         3000},
        {"dump: empty rows for ever",
         {header + rows.head, emptyRows, kForEver, 0, ""},
         {"--max-reply-megabytes=2", "dump"},
         "--max-reply-megabytes",
         3000},
        {"dump: a slow row stream",
         {header + rows.head, emptyRow, kForEver, 100, ""},
         {"--timeout", "1", "dump"},
         "time-out",
         2500},
        {"dump: a page of slow rows, each lookup as slow",
         {header + rows.head, rows.rowStart + "k" + rows.rowMiddle + "v" + rows.rowEnd, 10, 150,
          rows.footer},
         {"--timeout", "2", "dump"},
         "time-out",
         3500},
        {"publish: a bare 200",
         {bare200, "", 0, 0, ""},
         {"publish", "k", "v"},
         "\"HTTP/1.0 200 OK\"",
         3000},
        {"delete: another server's 200",
         {other200, "", 0, 0, ""},
         {"delete", "k"},
         "\"HTTP/1.1 200 OK\"",
         3000},
        {"deletetree: a bare 200",
         {bare200, "", 0, 0, ""},
         {"deletetree", "k"},
         "not the daemon's",
         3000},
        {"list: a bare 200", {bare200, "", 0, 0, ""}, {"list"}, "not the daemon's", 3000},
        {"dump: a bare 200", {bare200, "", 0, 0, ""}, {"dump"}, "not the daemon's", 3000},
    };
    // 32 MiB, far above the 2 MB reply limit set in two rows, but soon passed by a program that
    // kept all of an endless reply.
    const long kMaxResidentKb = 32 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so a stream without end from one row cannot run on into the
        // next.
        clienttest::FakeServer server;
        server.Script(c.stream);
        std::vector<std::string> args = {VANTRELDCTL_BINARY, "--port",
                                         std::to_string(server.Port())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = RunProgram(args, {"ZVPUBAPPDATADIR=/nonexistent"}, kRunLimitMs);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
        EXPECT_LT(run.elapsedMs, c.belowMs);
        EXPECT_LT(run.maxResidentKb, kMaxResidentKb);
    }
}

// Without a settings file the default port is 3580. Another daemon may
// listen there on this machine, so the run gets a network namespace of its
// own, where nothing listens and the loopback is down.
TEST(VantreldctlConnection, WithoutSettingsTheDefaultPortIs3580) {
    // Running /bin/true the same way first separates a machine that forbids such namespaces, where
    // the test is skipped, from a failure of vantreldctl itself.
    ProgramRun probe = RunProgram({"/usr/bin/unshare", "-rn", "/bin/true"}, {}, kRunLimitMs);
    if (probe.status != 0)
        GTEST_SKIP() << "no network namespace can be made here: " << probe.err;
    ProgramRun run = RunProgram({"/usr/bin/unshare", "-rn", VANTRELDCTL_BINARY, "lookup", "k"},
                                {"ZVPUBAPPDATADIR=/nonexistent"}, kRunLimitMs);
    EXPECT_EQ(run.status, 3);
    // Nothing can answer in the new namespace, so the port is read from the error message, which
    // names the address that was tried.
    EXPECT_NE(run.err.find("127.0.0.1:3580"), std::string::npos) << run.err;
}

} // namespace
