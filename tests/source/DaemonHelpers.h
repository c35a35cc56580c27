// Test helpers that run the real daemon binary and talk raw TCP to it.
//
// TestDaemon starts vantreld in the foreground on a free port, with its own
// settings directory under /tmp (a vantreld/vantreld.ini file below it) that
// ZVPUBAPPDATADIR points at: the path as seen after the daemon's root change
// to /tmp when the tests run as root, the plain path otherwise. The daemon's standard output and
// error go to files that Stop() reads back. Every process started is stopped
// and reaped, at the latest by the destructor.
//
// The raw helpers connect from 127.0.0.1, or from 127.0.0.2 to look like a
// peer on another machine, and bound every wait by a time limit.
#ifndef VANTRELD_TESTS_DAEMONHELPERS_H
#define VANTRELD_TESTS_DAEMONHELPERS_H

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace daemontest {

struct DaemonSettings {
    // 0 picks a free port.
    unsigned short port = 0;
    // The operator port; 0 picks a free one. It is written into the
    // settings file, into a settingsText too when that has a [VANTRELD]
    // line and no OperatorPort of its own.
    unsigned short operatorPort = 0;
    // True leaves OperatorPort out of the file made from the fields: the
    // daemon then tries its default port.
    bool defaultOperatorPort = false;
    // Lines added to the [VANTRELD] section of the file made from the
    // fields, such as "ChangeLogEntries=10\n".
    std::string extraSettings;
    // Empty leaves the key out of the settings file. Otherwise the INI text
    // of the value, such as "True" or "False".
    std::string acceptLocalOnly;
    std::string modifyLocalOnly;
    // When not empty, the whole text of the settings file instead of the one
    // made from the fields above (the test then chooses the port line too).
    std::string settingsText;
    // Runs after the settings directory is made and before the daemon starts,
    // with the directory's real path: to change modes, owners or entries.
    std::function<void(const std::string&)> prepare;
    // Command-line arguments after the program name.
    std::vector<std::string> args;
    // When not empty, a program (absolute path) and its arguments that the
    // daemon's command line is handed to, such as "strace -D ... --"; it must
    // leave the daemon with the process id it was started with.
    std::vector<std::string> commandPrefix;
    // Signals the daemon inherits as ignored (all others start at default).
    std::vector<int> ignoredSignals;
    // NAME=value entries added to the daemon's environment.
    std::vector<std::string> environment;
};

struct ProcessResult {
    bool exited = false; // ended by itself within the time limit
    int exitStatus = -1; // valid when exited and not killed by a signal
    int termSignal = 0;  // the signal that ended it, 0 if none
    std::string out;     // standard output
    std::string err;     // standard error
};

class TestDaemon {
public:
    TestDaemon();
    ~TestDaemon();

    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    // Starts the daemon and waits (up to 10 s) until it accepts connections
    // on its port. False if it ended or never listened; Stop() then still
    // tells how it ended and what it printed.
    bool Start(const DaemonSettings& settings = DaemonSettings());

    // Starts the daemon without waiting for its port (for runs that are
    // expected to end by themselves).
    bool Launch(const DaemonSettings& settings);

    // Waits up to timeoutMs for the process to end by itself; if it does
    // not, sends SIGKILL. Always reaps. Returns the outcome.
    ProcessResult WaitForExit(long timeoutMs);

    // Sends SIGTERM, waits up to timeoutMs, then SIGKILL; always reaps.
    ProcessResult Stop(long timeoutMs = 5000);

    // Sends a signal to the running daemon.
    bool Signal(int signalNumber);

    bool IsRunning() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    unsigned short Port() const { return m_Port; }
    // The operator port the helper gave the daemon (0 when the settings
    // text left it out).
    unsigned short OperatorPort() const { return m_OperatorPort; }
    // The settings directory (real path) of this daemon.
    const std::string& Directory() const { return m_Dir; }
    // The ZVPUBAPPDATADIR value the daemon gets: the directory as the daemon
    // sees it (below its new root when run by root). Clients given the same
    // value find the daemon's settings file the way they find it for a user.
    std::string SettingsOverride() const;

private:
    bool _StartOnce(const DaemonSettings& settings);
    bool _PrepareDirectory(const DaemonSettings& settings);
    void _RemoveDirectory();
    ProcessResult _Reap(long timeoutMs, bool terminateFirst);

    pid_t m_Pid;
    unsigned short m_Port;
    unsigned short m_OperatorPort;
    bool m_EndedEarly; // Start() saw the process end by itself
    int m_EarlyStatus;
    std::string m_Dir;
};

// Runs the daemon binary with the given arguments (no settings file) and
// waits up to timeoutMs for it to end.
ProcessResult RunDaemonToEnd(const std::vector<std::string>& args, long timeoutMs);

// A TCP port on which nothing listens at the moment of the call.
unsigned short FindFreePort();

// Connects to 127.0.0.1:port, from sourceAddress when it is not null.
// Returns the descriptor (blocking, close-on-exec) or -1.
int ConnectTo(unsigned short port, const char* sourceAddress = nullptr, long timeoutMs = 5000);

// Connects from 127.0.0.1 with a receive buffer of 4 KiB, so that a large
// reply this side does not read soon fills what the system buffers.
int ConnectWithSmallWindow(unsigned short port);

// Sends all bytes within timeoutMs; false if that did not happen.
bool SendAll(int fd, const std::string& bytes, long timeoutMs = 5000);

// Reads until the peer closes or timeoutMs passes. timedOut (if given) tells
// whether the time limit ended the read.
std::string ReadUntilClose(int fd, long timeoutMs = 5000, bool* timedOut = nullptr);

// Connects, sends the bytes, half-closes nothing, and reads the whole reply
// until the daemon closes (bounded by timeoutMs). Empty on connect failure.
std::string Exchange(unsigned short port, const std::string& request,
                     const char* sourceAddress = nullptr, long timeoutMs = 5000);

// Raises this process's soft descriptor limit to at least count (as far as
// the hard limit allows). Returns the resulting soft limit.
long RaiseDescriptorLimit(long count);

// The bytes of a status document as the daemon sends it: status line, the
// three fixed headers, and the HTML frame around title and body.
std::string HttpDocument(const std::string& status, const std::string& title,
                         const std::string& body);

// The exact bytes the daemon sends for its header block with "200 OK", for
// the header block of the plain-text listing (text/plain, of UTF-8 text),
// for that of a
// lookup that a browser loads as a page (text/plain, nosniff) and for the
// fixed documents, built from HttpDocument. They are made when the program
// starts: use them in tests, not in another file's initialisers.
extern const std::string kOkHeader;
extern const std::string kListHeader;
extern const std::string kShownTextHeader;
// The two text/plain header blocks for a text that is not all UTF-8: they
// name no charset (the others say "charset=utf-8").
extern const std::string kListHeaderWithoutCharset;
extern const std::string kShownTextHeaderWithoutCharset;
extern const std::string kAddedDocument;
extern const std::string kDeletedDocument;
extern const std::string kTreeDeletedDocument;
extern const std::string kForbiddenDocument;
extern const std::string kNotFoundDocument;
extern const std::string kTooLargeDocument;
extern const std::string kInternalErrorDocument;
extern const std::string kUnavailableDocument;

// The whole reply to /dumpinfo around the given rows, and one row of it with
// the key and content as the page shows them (already escaped). A row starts
// with kDumpRowStart; kDumpRowMiddle stands between key and content.
std::string DumpPage(const std::string& rows);
std::string DumpRow(const std::string& key, const std::string& content);
extern const std::string kDumpRowStart;
extern const std::string kDumpRowMiddle;

// The whole content of a file (empty if it cannot be read), and a file
// written whole with text (false if that failed).
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& text);

// Milliseconds of a monotonic clock.
long NowMs();

// A figure of /proc/<pid>/status ("VmRSS: %ld kB", "Threads: %ld"), or -1.
long ProcessStatusFigure(pid_t pid, const char* format);

// Mounts a fresh tmpfs on /tmp (the caller has made a private mount
// namespace) and keeps each path of keep that lies below the old /tmp
// visible where it was, by binding its top folder there: a checkout or build
// tree below /tmp (mktemp -d, containers, CI) stays reachable, the daemon
// binary included. Empty, or what failed.
std::string MountPrivateTmp(const std::vector<std::string>& keep);

// Brings the loopback device of a fresh network namespace up; false if that
// failed.
bool BringLoopbackUp();

} // namespace daemontest

#endif
