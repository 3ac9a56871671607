// The app scheme: every embedded file is served as it is on disk with its type and the page's security
// policy; other hosts, other schemes, missing paths and the shell's own files answer 404.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/shell.hpp"

namespace corvane::shell {
namespace {

// Returns the value of the first header with exactly this name, or the empty text when there is
// none, so a missing policy header fails the comparison with the policy.
std::string header(const AssetReply& reply, std::string_view name) {
    for (const auto& [key, value] : reply.headers) {
        if (key == name) return value;
    }
    return {};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Walks every regular file under the asset root and requires each to come back byte for byte with
// its type and the policy; the count keeps an empty root from passing with no checks.
TEST(AssetScheme, ServesEveryEmbeddedFileUnchangedWithThePolicy) {
    const std::filesystem::path root = CORVANE_ASSETS_ROOT;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // generic_string gives forward slashes on every platform, matching the path part of the
        // URI.
        std::string relative = entry.path().lexically_relative(root).generic_string();
        AssetReply reply = serve_asset("app://localhost/" + relative);
        SCOPED_TRACE(relative);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.view(), read_file(entry.path()));
        EXPECT_EQ(reply.content_type, content_type_for(relative));
        EXPECT_EQ(header(reply, "Content-Security-Policy"), kContentSecurityPolicy);
    }
    EXPECT_GT(files, 0);
}

TEST(AssetScheme, PolicyIsTheStrictOne) {
    EXPECT_EQ(
        kContentSecurityPolicy,
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
        "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(AssetScheme, TheRootAndQueriesServeThePage) {
    std::string page(serve_asset("app://localhost/index.html").body.view());
    ASSERT_FALSE(page.empty());
    // The host with or without a trailing slash serves index.html, and a query or fragment is
    // ignored when the file is picked.
    for (const char* uri : {"app://localhost/", "app://localhost", "app://localhost/index.html?x=1",
                            "app://localhost/index.html#top"}) {
        AssetReply reply = serve_asset(uri);
        SCOPED_TRACE(uri);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.content_type, "text/html");
        EXPECT_EQ(reply.body.view(), page);
    }
}

TEST(AssetScheme, AnythingElseIsNotFound) {
    // Covers other hosts, a port, user info, another scheme, a single slash after the scheme, a
    // directory, a ".." step, and the shell's own script and icon, named directly or reached
    // through "..".
    for (const char* uri : {
             "app://localhost/missing.js",
             "app://localhost/assets/",
             "app://other/index.html",
             "app://localhost.example/index.html",
             "app://localhost:8080/index.html",
             "app://user@localhost/index.html",
             "http://localhost/index.html",
             "app:/localhost/index.html",
             "app://localhost/assets/../index.html",
             "app://localhost/bridge.js",
             "app://localhost/shell/bridge.js",
             "app://localhost/../shell/bridge.js",
             "app://localhost/../shell/window-icon.png",
             "",
         }) {
        AssetReply reply = serve_asset(uri);
        SCOPED_TRACE(uri);
        EXPECT_EQ(reply.status, 404);
        EXPECT_TRUE(reply.body.view().empty());
        // A 404 still carries the security policy header, with an empty body.
        EXPECT_EQ(header(reply, "Content-Security-Policy"), kContentSecurityPolicy);
    }
}

TEST(AssetScheme, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The extension's case is ignored (.PNG), only the last extension counts (.tar.gz), and a name
    // without an extension is application/octet-stream, even under a directory whose name has a
    // dot.
    for (const Case& c : {
             Case{"/index.html", "text/html"},
             Case{"/assets/index-4f2a.js", "text/javascript"},
             Case{"/assets/index-4f2a.css", "text/css"},
             Case{"/icon.svg", "image/svg+xml"},
             Case{"/assets/logo.PNG", "image/png"},
             Case{"/assets/inter.woff2", "font/woff2"},
             Case{"/assets/data.json", "application/json"},
             Case{"/assets/archive.tar.gz", "application/octet-stream"},
             Case{"/LICENSE", "application/octet-stream"},
             Case{"/assets.v2/README", "application/octet-stream"},
         }) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

TEST(ShellResources, ThePageScriptAndIconAreEmbeddedApartFromThePage) {
    EXPECT_NE(shell_resource("bridge.js").view().find("window.corvane"), std::string_view::npos);
    std::string_view icon = shell_resource("window-icon.png").view();
    ASSERT_GT(icon.size(), 8u);
    // A PNG file starts with one byte and then the letters "PNG"; width and height are read below
    // from the IHDR chunk, which comes right after the 8-byte signature.
    EXPECT_EQ(icon.substr(1, 3), "PNG");
    ASSERT_GT(icon.size(), 24u);
    // Reads four bytes at the offset as a big-endian unsigned number, the byte order PNG uses.
    auto be32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(icon[at + i]);
        return value;
    };
    EXPECT_EQ(be32(16), 16u);                             // IHDR width
    EXPECT_EQ(be32(20), 16u);                             // IHDR height
    EXPECT_EQ(static_cast<unsigned char>(icon[25]), 6u);  // RGBA
    // An unknown name gives a resource whose get() is null, not an empty buffer.
    EXPECT_EQ(shell_resource("missing").get(), nullptr);
}

}  // namespace
}  // namespace corvane::shell
