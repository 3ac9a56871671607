// The embedded front end as the app's scheme serves it: files from the compiled-in resource bundle, looked
// up by path under the one host, with their content type and the page's security policy.

#include <gio/gio.h>

#include <array>

#include "shell/shell.hpp"

extern "C" GResource* corvane_assets_get_resource(void);
extern "C" void corvane_assets_register_resource(void);

namespace corvane::shell {

namespace {

constexpr std::string_view kAssetPrefix = "/app";
constexpr std::string_view kShellPrefix = "/shell/";

struct TypeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<TypeEntry, 14> kTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
    {".map", "application/json"},
}};

GResource* bundle() {
    static GResource* resource = [] {
        corvane_assets_register_resource();
        return corvane_assets_get_resource();
    }();
    return resource;
}

ResourceBytes lookup(const std::string& path) {
    return ResourceBytes(
        g_resource_lookup_data(bundle(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

AssetReply not_found() {
    AssetReply reply;
    reply.status = 404;
    reply.content_type = "text/plain";
    reply.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    return reply;
}

}  // namespace

std::string_view ResourceBytes::view() const {
    if (!bytes_) return {};
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes_, &size);
    return {static_cast<const char*>(data), size};
}

std::string content_type_for(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension(name.substr(dot));
        for (char& c : extension) c = static_cast<char>(g_ascii_tolower(c));
        for (const auto& entry : kTypes) {
            if (entry.extension == extension) return std::string(entry.type);
        }
    }
    return "application/octet-stream";
}

AssetReply serve_asset(std::string_view uri) {
    std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost);
    if (uri.substr(0, prefix.size()) != prefix) return not_found();
    std::string_view path = uri.substr(prefix.size());
    if (!path.empty() && path.front() != '/') return not_found();  // another host, or a port
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    // Resource paths are never normalised by the lookup, so ".." simply names no file; refuse it outright
    // all the same, as it never names a file of the page.
    if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) return not_found();

    ResourceBytes body = lookup(std::string(kAssetPrefix) + std::string(path));
    if (!body.get()) return not_found();
    AssetReply reply;
    reply.status = 200;
    reply.content_type = content_type_for(path);
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    return reply;
}

ResourceBytes shell_resource(std::string_view name) {
    return lookup(std::string(kShellPrefix) + std::string(name));
}

}  // namespace corvane::shell
