// What a person sees in a real browser (Debian's headless Chromium, driven
// through its DevTools protocol): the directory page's links lead to the
// mappings, a lookup opens as the text it holds, and markup in a key or a
// content shows as text, never as markup or script.
#include "ChromiumHelpers.h"
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace daemontest;
using browsertest::FindChromium;
using browsertest::HeadlessChromium;

namespace {

// Markup that would bold text, run script (marking the page's title) or load
// an image if a browser took it for HTML.
const char kMarkupContent[] = "<script>document.title='ran'</script><b>not bold</b> "
                              "<img src=x onerror=\"document.title='ran'\"> \"q\" & 100%";
const char kMarkupContentEncoded[] =
    "%3Cscript%3Edocument.title%3D'ran'%3C%2Fscript%3E%3Cb%3Enot%20bold%3C%2Fb%3E%20"
    "%3Cimg%20src%3Dx%20onerror%3D%22document.title%3D'ran'%22%3E%20%22q%22%20%26%20100%25";

class Browser : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string binary = FindChromium();
        if (binary.empty())
            GTEST_SKIP() << "Chromium is not installed (scripts/deps installs Debian's chromium "
                            "package where it can): the browser tests cannot run here";
        ASSERT_TRUE(m_Daemon.Start());
        ASSERT_TRUE(m_Browser.Start(binary)) << m_Browser.Error() << "\n" << m_Browser.Log();
    }

    void Publish(const std::string& encodedKey, const std::string& encodedContent)
    {
        ASSERT_EQ(kAddedDocument,
                  Exchange(m_Daemon.Port(), "GET /publish?" + encodedKey + "=" + encodedContent +
                                                " HTTP/1.0\r\n\r\n"));
    }

    std::string Url(const std::string& target)
    {
        return "http://127.0.0.1:" + std::to_string(m_Daemon.Port()) + target;
    }

    std::string Shown(const std::string& expression)
    {
        std::string value;
        EXPECT_TRUE(m_Browser.Evaluate(expression, value)) << m_Browser.Error();
        return value;
    }

    // The text of a plain-text page as the browser shows it (one <pre> and
    // nothing else), line ends as bare line feeds.
    void ExpectShownAsText(const std::string& text)
    {
        EXPECT_EQ("text/plain", Shown("document.contentType"));
        EXPECT_EQ("PRE", Shown("[...document.body.children].map(e => e.tagName).join()"));
        std::string shown = Shown("document.body.firstElementChild.textContent");
        std::string withoutCR;
        for (char c : shown)
            if (c != '\r')
                withoutCR += c;
        EXPECT_EQ(text, withoutCR);
        EXPECT_NE("ran", Shown("document.title")) << "a script of the text ran";
    }

    TestDaemon m_Daemon;
    HeadlessChromium m_Browser;
};

TEST_F(Browser, FollowsTheDirectoryPageToAMappingAndShowsItsText)
{
    Publish("tools%20%26%20more/%3Ci%3Ex%26y%20%231%3F", kMarkupContentEncoded);
    Publish("tools%20%26%20more/caf%C3%A9", "plain");
    Publish("other", "x");

    ASSERT_TRUE(m_Browser.Navigate(Url("/"))) << m_Browser.Error();
    EXPECT_EQ("tools & more|other", Shown("[...document.links].map(l => l.textContent).join('|')"));

    ASSERT_TRUE(m_Browser.FollowLink("/tools%20%26%20more")) << m_Browser.Error();
    EXPECT_EQ("<i>x&y #1?", Shown("document.links[0].textContent"));

    ASSERT_TRUE(m_Browser.FollowLink("/tools%20%26%20more/%3Ci%3Ex%26y%20%231%3F"))
        << m_Browser.Error();
    ExpectShownAsText(kMarkupContent);

    ASSERT_TRUE(m_Browser.Navigate(Url("/tools%20%26%20more/"))) << m_Browser.Error();
    ASSERT_TRUE(m_Browser.FollowLink("/tools%20%26%20more/caf%C3%A9")) << m_Browser.Error();
    ExpectShownAsText("plain");
}

TEST_F(Browser, ATypedLookupShowsTheContentWithItsQuery)
{
    Publish("svc/port", "port%3D%25p");
    ASSERT_TRUE(m_Browser.Navigate(Url("/svc/port?8080"))) << m_Browser.Error();
    ExpectShownAsText("port=8080");
    ASSERT_TRUE(m_Browser.Navigate(Url("/svc/port"))) << m_Browser.Error();
    ExpectShownAsText("port=");
}

TEST_F(Browser, AListingWhoseKeysHoldMarkupShowsAsText)
{
    Publish("mark/%3Cb%3Ebold", "1");
    Publish("mark/%3Cimg%20src%3Dx%20onerror%3D%22document.title%3D'ran'%22%3E", "2");
    Publish("mark/%3Cscript%3Edocument.title%3D'ran'%3C%2Fscript%3E", "3");
    ASSERT_TRUE(m_Browser.Navigate(Url("/list?mark"))) << m_Browser.Error();
    ExpectShownAsText("D <script>document.title='ran'<\n"
                      "F <b>bold\n"
                      "F <img src=x onerror=\"document.title='ran'\">\n"
                      "\n");
}

// Text that is UTF-8 is labelled so: "café" shows as such, in a lookup
// and in a listing, whatever the browser would guess. Latin-1 bytes stay
// unlabelled.
TEST_F(Browser, UTF8TextShowsAsWrittenInALookupAndAListing)
{
    Publish("menu/caf%C3%A9", "caf%C3%A9%20cr%C3%A8me");
    Publish("latin", "caf%E9");
    ASSERT_TRUE(m_Browser.Navigate(Url("/menu/caf%C3%A9"))) << m_Browser.Error();
    ExpectShownAsText("caf\xc3\xa9 cr\xc3\xa8me");
    EXPECT_EQ("UTF-8", Shown("document.characterSet"));
    ASSERT_TRUE(m_Browser.Navigate(Url("/list?menu"))) << m_Browser.Error();
    ExpectShownAsText("F caf\xc3\xa9\n\n");
    EXPECT_EQ("UTF-8", Shown("document.characterSet"));
    ASSERT_TRUE(m_Browser.Navigate(Url("/latin"))) << m_Browser.Error();
    EXPECT_NE("UTF-8", Shown("document.characterSet"));
}

} // namespace
