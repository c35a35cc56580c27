/*
 * Runs a headless Chromium as a child process and controls one tab of it with DevTools messages
 * over two pipes. Start must succeed first: it launches the browser, opens the tab and stores the
 * session that later commands are addressed to. Navigate, FollowLink and Evaluate all go through
 * _Call, which writes one numbered JSON message and waits for the reply with that number, while
 * _ReadMessage cuts the incoming bytes into messages and keeps the remainder for the next call.
 * Failures return false and in general leave their reason in m_Error. Stop ends the processes and
 * deletes the profile, and the log with it.
 */
#include "ChromiumHelpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace browsertest {

namespace {

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold.
long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void SleepMs(long ms)
{
    // nanosleep wants less than a full second in its second field: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // The result is ignored and 0 returned, so that one entry that cannot be removed does not end
    // the walk over the rest.
    remove(path);
    return 0;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // The byte must be unsigned: as a signed char, the 0xc3 that begins "é" would be negative,
    // fall below 0x20 and be escaped as a control character. As it is, UTF-8 passes through
    // unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The value of the first string field called name in a message, for fields
// whose values hold no escapes (identifiers, error texts, and the URI-encoded
// results of Evaluate).
bool StringField(const std::string& message, const std::string& name, std::string& value)
{
    // A plain text search and not a JSON parser: it needs the name, colon and opening quote
    // without blanks between them. In {"targetId":"AB1"} it finds AB1; a number or an object under
    // that name does not match.
    const std::string key = "\"" + name + "\":\"";
    size_t start = message.find(key);
    if (start == std::string::npos)
        return false;
    start += key.size();
    size_t end = message.find('"', start);
    if (end == std::string::npos)
        return false;
    value = message.substr(start, end - start);
    return true;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign: "%41" becomes "A", while a cut-off "%4" at
        // the end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string FindChromium()
{
    // Directories are tried in PATH order and, within one, chromium before chromium-browser. An
    // empty result means that neither was found.
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return "";
}

// The value -1 marks a process or pipe that does not exist, which is how Stop knows what there is
// to end or close.
HeadlessChromium::HeadlessChromium()
    : m_Pid(-1), m_ToBrowser(-1), m_FromBrowser(-1), m_TimeoutMs(30000), m_NextId(1)
{
}

HeadlessChromium::~HeadlessChromium()
{
    // Also cleans up after a Start that failed half way, whose process, pipes or profile may
    // remain.
    Stop();
}

bool HeadlessChromium::Start(const std::string& binary, long timeoutMs)
{
    m_TimeoutMs = timeoutMs;
    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char profile[] = "/tmp/vantreld-chromium.XXXXXX";
    if (!mkdtemp(profile)) {
        m_Error = "cannot make a profile directory";
        return false;
    }
    m_Profile = profile;

    std::vector<std::string> args = {binary,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + m_Profile,
                                     "--remote-debugging-pipe"};
    // The sandbox refuses to run as root; only then is it turned off.
    if (geteuid() == 0)
        args.push_back("--no-sandbox");
    args.push_back("about:blank");
    // These pointers lead into the strings of args, so args must be complete before and unchanged
    // after this point. The list is built before the fork, which leaves the child little to do but
    // arrange descriptors and call execv.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const std::string logPath = m_Profile + "/browser.log";

    // Chromium reads commands from descriptor 3 and writes replies to 4.
    int commands[2];
    int replies[2];
    if (pipe(commands) != 0 || pipe(replies) != 0) {
        m_Error = "cannot make the DevTools pipes";
        return false;
    }
    m_Pid = fork();
    if (m_Pid == 0) {
        // The child leads a process group of its own, so Stop can reach the browser and its
        // helpers with one signal to the negative process id without hitting the test.
        setpgid(0, 0);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        // Moved out of the way first, so neither lands on the other's place.
        int in = fcntl(commands[0], F_DUPFD, 100);
        int out = fcntl(replies[1], F_DUPFD, 100);
        // dup2 gives copies that stay open across execv, which the browser needs at exactly these
        // two numbers.
        dup2(in, 3);
        dup2(out, 4);
        // Also closes the child's copies of the parent's pipe ends. If the browser kept the
        // writing end of its own command pipe, it would not see that pipe end when the parent
        // closes it.
        for (int fd = 5; fd < 1024; ++fd)
            close(fd);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves out the exit handlers and buffered output
        // that the child inherited from the test process.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept the writing end of the reply pipe, a
    // browser that died would not show up as end of file in _ReadMessage.
    close(commands[0]);
    close(replies[1]);
    m_ToBrowser = commands[1];
    m_FromBrowser = replies[0];
    if (m_Pid < 0) {
        m_Error = "cannot fork";
        return false;
    }
    // A write to a browser that has gone then fails with an error that _Call reports, and does not
    // kill the test process. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);

    std::string reply;
    std::string target;
    // No session exists yet, so these first two calls go to the browser itself and not to a tab.
    // The first yields the tab's identifier, the second the session for that tab.
    if (!_Call("Target.createTarget", "{\"url\":\"about:blank\"}", reply, false) ||
        !StringField(reply, "targetId", target)) {
        m_Error = "the browser opened no tab: " + m_Error;
        return false;
    }
    if (!_Call("Target.attachToTarget",
               "{\"targetId\":" + JsonString(target) + ",\"flatten\":true}", reply, false) ||
        !StringField(reply, "sessionId", m_Session)) {
        m_Error = "cannot attach to the tab: " + m_Error;
        return false;
    }
    return true;
}

// The landing address is for a page that ends up elsewhere than at url, as after a redirect; left
// empty, url itself is expected.
bool HeadlessChromium::Navigate(const std::string& url, const std::string& landing)
{
    std::string reply;
    if (!_Call("Page.navigate", "{\"url\":" + JsonString(url) + "}", reply))
        return false;
    std::string errorText;
    // A page that cannot be reached still gives a successful reply to the command, with the reason
    // in errorText.
    if (StringField(reply, "errorText", errorText)) {
        m_Error = errorText;
        return false;
    }
    return _WaitForLoad(landing.empty() ? url : landing);
}

bool HeadlessChromium::FollowLink(const std::string& href)
{
    std::string target;
    const std::string find =
        "[...document.links].find(l => l.getAttribute('href') == " + JsonString(href) + ")";
    // The link is found by its href as written in the page, but a.href gives the absolute address
    // that _WaitForLoad needs. It is read before the click, and an empty string reports that there
    // is no such link.
    if (!Evaluate("(function(){ const a = " + find +
                      "; if (!a) return ''; const to = a.href; "
                      "a.click(); return to; })()",
                  target))
        return false;
    if (target.empty()) {
        m_Error = "the page has no link to " + href;
        return false;
    }
    return _WaitForLoad(target);
}

bool HeadlessChromium::Evaluate(const std::string& expression, std::string& value)
{
    // The value comes back URI-encoded, so it holds no character that JSON
    // would escape.
    const std::string wrapped = "encodeURIComponent(String(" + expression + "))";
    std::string reply;
    if (!_Call("Runtime.evaluate",
               "{\"expression\":" + JsonString(wrapped) + ",\"returnByValue\":true}", reply))
        return false;
    std::string encoded;
    // A script that throws still gets an ordinary reply, marked by exceptionDetails, so that has
    // to be looked for before the value is taken.
    if (reply.find("\"exceptionDetails\"") != std::string::npos ||
        !StringField(reply, "value", encoded)) {
        m_Error = "evaluation failed: " + reply;
        return false;
    }
    value = PercentDecode(encoded);
    return true;
}

// Polls until the document is complete at the expected address. Checking the address as well keeps
// the old page, which may still be complete just after a click, from passing as the new one.
bool HeadlessChromium::_WaitForLoad(const std::string& url)
{
    long deadline = NowMs() + m_TimeoutMs;
    std::string state;
    while (NowMs() < deadline) {
        // Fails while one document replaces the other; asked again then.
        if (Evaluate("document.readyState + ' ' + location.href", state) &&
            state == "complete " + url)
            return true;
        // The 22 characters are the length of "complete chrome-error:", the state of the browser's
        // own error page. Stopping there reports its text at once and does not wait for the
        // deadline.
        if (state.compare(0, 22, "complete chrome-error:") == 0) {
            std::string shown;
            Evaluate("document.body.innerText", shown);
            m_Error = "the browser shows an error for " + url + ": " + shown;
            return false;
        }
        SleepMs(50);
    }
    m_Error = "the page " + url + " did not load (last state: " + state + ")";
    return false;
}

bool HeadlessChromium::_Call(const std::string& method, const std::string& params,
                             std::string& reply, bool inSession)
{
    if (m_ToBrowser < 0)
        return false;
    // Each call takes a new number, even after a timeout, so a reply that comes too late cannot be
    // taken for the answer to a later command.
    long id = m_NextId++;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + JsonString(method) +
                          ",\"params\":" + params;
    if (inSession)
        message += ",\"sessionId\":" + JsonString(m_Session);
    message += "}";
    // A zero byte ends each message on the pipe. It is added as a character, because appending the
    // literal "\0" as a string would add nothing.
    message.push_back('\0');
    long deadline = NowMs() + m_TimeoutMs;
    // A pipe may take only part of the message, so the loop goes on from the first byte not yet
    // sent.
    for (size_t sent = 0; sent < message.size();) {
        ssize_t n = write(m_ToBrowser, message.data() + sent, message.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_Error = "the browser stopped reading";
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    // Counts on the number being the first field of a reply. The comma belongs to the match:
    // without it, the reply to command 12 would also pass as the reply to command 1.
    const std::string replyStart = "{\"id\":" + std::to_string(id) + ",";
    while (_ReadMessage(reply, deadline)) {
        if (reply.compare(0, replyStart.size(), replyStart) != 0)
            continue; // an event or a late reply
        if (reply.compare(replyStart.size(), 8, "\"error\":") == 0) {
            m_Error = method + " failed: " + reply;
            return false;
        }
        return true;
    }
    m_Error = method + ": no answer from the browser";
    return false;
}

bool HeadlessChromium::_ReadMessage(std::string& message, long deadline)
{
    for (;;) {
        // One read can bring several messages or part of one. The first complete one is cut off
        // without its zero byte, and what follows stays in m_Pending for the next round or call.
        size_t end = m_Pending.find('\0');
        if (end != std::string::npos) {
            message = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            return true;
        }
        // Worked out anew on each round, so interrupted waits and partial messages do not extend
        // the deadline.
        long remaining = deadline - NowMs();
        if (remaining <= 0)
            return false;
        pollfd ready = {m_FromBrowser, POLLIN, 0};
        int n = poll(&ready, 1, static_cast<int>(remaining));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buffer[65536];
        ssize_t count = read(m_FromBrowser, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero means that the browser closed its end, so no further message can come.
        if (count <= 0)
            return false;
        m_Pending.append(buffer, static_cast<size_t>(count));
    }
}

// Goes from gentle to forced: asks the browser to close, gives it up to five seconds to exit, then
// kills its group. The profile is deleted after that, when the browser no longer writes to it.
void HeadlessChromium::Stop()
{
    if (m_Pid > 0) {
        std::string reply;
        long saved = m_TimeoutMs;
        // A browser that hangs should not hold up the end of a test for the full command timeout,
        // so this one call gets five seconds.
        m_TimeoutMs = 5000;
        _Call("Browser.close", "{}", reply, false);
        m_TimeoutMs = saved;
        int status;
        long deadline = NowMs() + 5000;
        while (waitpid(m_Pid, &status, WNOHANG) == 0 && NowMs() < deadline)
            SleepMs(20);
        // The browser's helpers share its process group.
        kill(-m_Pid, SIGKILL);
        // Collects a browser that had to be killed. If the loop above already collected it, this
        // call fails at once and does no harm.
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
    }
    if (m_ToBrowser >= 0)
        close(m_ToBrowser);
    if (m_FromBrowser >= 0)
        close(m_FromBrowser);
    // Together with the process id and the profile name, these resets let Stop run again, as from
    // the destructor after an explicit call, without doing anything twice.
    m_ToBrowser = m_FromBrowser = -1;
    // FTW_DEPTH visits the contents before their directory, which remove can delete only once it
    // is empty. FTW_PHYS does not follow symbolic links, so nothing they point to outside the
    // profile is deleted.
    if (!m_Profile.empty())
        nftw(m_Profile.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    m_Profile.clear();
}

std::string HeadlessChromium::Log() const
{
    // The log lies in the profile directory, so it has to be read before Stop deletes that.
    std::ifstream in(m_Profile + "/browser.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace browsertest
