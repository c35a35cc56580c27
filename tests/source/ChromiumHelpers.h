// A real headless Chromium driven through its DevTools protocol, for tests
// that must see what a browser does with the daemon's replies.
//
// The browser runs with a fresh profile in a scratch directory, talks over
// the pipe of --remote-debugging-pipe (no port is opened), and is stopped
// with its whole process group by Stop() or the destructor. Every wait is
// bounded by the time limit given to Start().
#ifndef VANTRELD_TESTS_CHROMIUMHELPERS_H
#define VANTRELD_TESTS_CHROMIUMHELPERS_H

#include <string>

#include <sys/types.h>

namespace browsertest {

// The path of the Chromium binary, or empty when none is installed.
std::string FindChromium();

class HeadlessChromium {
public:
    HeadlessChromium();
    ~HeadlessChromium();

    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Starts the browser and opens one blank tab. False (with Error() saying
    // why) when that fails within timeoutMs.
    bool Start(const std::string& binary, long timeoutMs = 30000);

    // Loads url in the tab as if typed into the address bar and waits until
    // the page has loaded: url itself, or landing when given (the page a
    // redirect leads to). False, with Error() holding the browser's reason
    // (such as net::ERR_INVALID_HTTP_RESPONSE), when it cannot be shown.
    bool Navigate(const std::string& url, const std::string& landing = "");

    // Waits until the tab shows url, loaded (after a navigation that the
    // page itself started).
    bool WaitForLoad(const std::string& url) { return _WaitForLoad(url); }

    // Clicks the link of the page whose href attribute is exactly href and
    // waits until the page it leads to has loaded.
    bool FollowLink(const std::string& href);

    // Evaluates a JavaScript expression in the tab; its value as a string
    // (String(value)). False when it throws or the browser does not answer.
    bool Evaluate(const std::string& expression, std::string& value);

    // Stops the browser and every process it started. Idempotent.
    void Stop();

    const std::string& Error() const { return m_Error; }
    // What the browser printed, for failure messages.
    std::string Log() const;

private:
    bool _Call(const std::string& method, const std::string& params, std::string& reply,
               bool inSession = true);
    bool _ReadMessage(std::string& message, long deadline);
    bool _WaitForLoad(const std::string& url);

    pid_t m_Pid;
    int m_ToBrowser;
    int m_FromBrowser;
    long m_TimeoutMs;
    long m_NextId;
    std::string m_Pending;
    std::string m_Session;
    std::string m_Profile;
    std::string m_Error;
};

} // namespace browsertest

#endif
