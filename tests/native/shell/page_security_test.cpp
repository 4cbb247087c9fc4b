/*
 * Checks the rules that bound what the page may load and open: which addresses have a scheme meant
 * for the browser, which belong to the application's own origin, and what the content security
 * policy contains. It also covers splitting a URI list into its entries. The functions are
 * independent of each other and keep no state between calls.
 */
#include "shell/page_security.h"

#include <gtest/gtest.h>

#include "shell/uri_list.h"

namespace corvane::shell {
namespace {

TEST(PageSecurity, BrowserSchemes) {
  for (const char* yes : {"http://example.org/", "https://example.org/a?b#c", "HTTPS://EXAMPLE.ORG", "mailto:a@b.c",
                          "tel:+123", " https://lead.space/"})
    EXPECT_TRUE(is_browser_scheme(yes)) << yes;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "corvane://app/index.html",
                         "ftp://example.org/", "", "example.org", "/relative", "ht tp://x", "https", "1http://x",
                         "httpx://x", "about:blank"})
    EXPECT_FALSE(is_browser_scheme(no)) << no;
}

TEST(PageSecurity, OwnOrigin) {
  EXPECT_EQ(asset_uri("index.html"), "corvane://app/index.html");
  EXPECT_EQ(asset_uri("/index.html"), "corvane://app/index.html");
  // The host must be exactly "app", ended by '/', '?', '#' or the end of the text. That is why
  // "appx", "app.evil", "app:80" and "evil@app" are refused below.
  for (const char* yes : {"corvane://app/index.html", "corvane://app/", "CORVANE://APP/x", "corvane://app",
                          "corvane://app?x", "corvane://app#y"})
    EXPECT_TRUE(is_own_origin(yes)) << yes;
  for (const char* no :
       {"corvane://app.evil/index.html", "corvane://appx/", "corvane://evil@app/", "corvane://app:80/",
        "corvane:/app/index.html", "https://app/index.html", "about:blank", "file:///app/index.html", ""})
    EXPECT_FALSE(is_own_origin(no)) << no;
}

TEST(PageSecurity, PolicyKeepsForeignScriptOut) {
  const std::string csp(kContentSecurityPolicy);
  // The semicolon belongs to the check: it proves that 'self' is the last source in the directive,
  // so adding another host after it fails here.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data: http: https:"), std::string::npos);
}

TEST(UriList, LinesCommentsAndEndings) {
  EXPECT_EQ(parse_uri_list("file:///a/b.png\r\nfile:///c%20d/\r\n"),
            (std::vector<std::string>{"file:///a/b.png", "file:///c%20d/"}));
  EXPECT_EQ(parse_uri_list("# comment\nfile:///x\n\n  \nfile:///y"),
            (std::vector<std::string>{"file:///x", "file:///y"}));
  // The length is given because a plain literal would end at its first zero byte. 13 counts 9
  // characters of address, the line ending, the written zero and the literal's own terminator; the
  // zeros must not become an entry.
  EXPECT_EQ(parse_uri_list(std::string_view("file:///z\r\n\0", 13)), (std::vector<std::string>{"file:///z"}));
  EXPECT_TRUE(parse_uri_list("").empty());
  EXPECT_TRUE(parse_uri_list("\r\n# only a comment\r\n").empty());
}

}  // namespace
}  // namespace corvane::shell
