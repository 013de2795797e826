// The embedded interface as the web view's requests receive it.
#include <string>

#include "platform/utf16.h"
#include "shell_harness.h"

namespace nimbrel::shell::testing {
namespace {

struct Served {
    const wchar_t* uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    const char* file;  // the file whose content comes back
    const wchar_t* type;
};

using ServedFiles = ShellTest;

TEST_F(ServedFiles, EveryFileWithItsTypeAndTheStartPageForTheRest) {
    constexpr auto document = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    const Served cases[] = {
        {L"https://nimbrel.localhost", document, "/index.html", L"text/html"},
        {L"https://nimbrel.localhost/", document, "/index.html", L"text/html"},
        {L"https://nimbrel.localhost/index.html", document, "/index.html", L"text/html"},
        {L"https://nimbrel.localhost/index.html/", document, "/index.html", L"text/html"},
        {L"https://nimbrel.localhost/?tab=sessions", document, "/index.html", L"text/html"},
        {L"https://nimbrel.localhost/assets/x.js?v=1#f", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
         "/assets/x.js", L"text/javascript"},
        {L"https://nimbrel.localhost/assets/x.css", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET,
         "/assets/x.css", L"text/css"},
        {L"https://nimbrel.localhost/icon.svg", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, "/icon.svg",
         L"image/svg+xml"},
        {L"https://nimbrel.localhost/data.bin", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, "/data.bin",
         L"application/octet-stream"},
        // A path without its extension, a folder, and then the start page for anything else.
        {L"https://nimbrel.localhost/about", document, "/about.html", L"text/html"},
        {L"https://nimbrel.localhost/docs", document, "/docs/index.html", L"text/html"},
        {L"https://nimbrel.localhost/docs/", document, "/docs/index.html", L"text/html"},
        {L"https://nimbrel.localhost/settings", document, "/index.html", L"text/html"},
        {L"https://nimbrel.localhost/Index.html", document, "/index.html", L"text/html"},
        {L"https://nimbrel.localhost/assets/missing.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
         "/index.html", L"text/html"},
    };
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(platform::utf8_text(c.uri));
            const auto response = fake_.request(c.uri, L"GET", c.context);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->reason, L"OK");
            EXPECT_EQ(response->body, interface_files().content(c.file));
            EXPECT_EQ(response->header(L"Content-Type"), c.type);
            EXPECT_EQ(response->header(L"Content-Length"), std::to_wstring(response->body.size()));
            EXPECT_FALSE(response->header(L"Content-Security-Policy"))
                << platform::utf8_text(response->headers);
        }
    });
}

TEST_F(ServedFiles, NothingFromTheStoreForAnotherOrigin) {
    const wchar_t* const others[] = {
        L"https://example.com/index.html",
        L"https://nimbrel.localhost.evil.example/",
        L"https://nimbrel.localhost:8443/index.html",
        L"http://nimbrel.localhost/index.html",
        L"https://evil.example/https://nimbrel.localhost/index.html",
        L"nimbrel://localhost/index.html",
    };
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App&) {
        for (const wchar_t* uri : others) EXPECT_FALSE(fake_.request(uri)) << platform::utf8_text(uri);
    });
}

}  // namespace
}  // namespace nimbrel::shell::testing
