/*
 * Wraps libgsf to open OLE2 compound files, from a path or from memory, list their top-level entry
 * names, and read one stream whole under a size cap. Every libgsf use sits inside a LibgsfCall
 * guard, which initialises the library once and silences its log while this thread is inside. Both
 * open paths end in finish_open, which builds the compound-file reader. The constructor then
 * records the entry names that find_entry matches without regard to ASCII case. The signature and
 * encryption checks at the end build on these to spot an encrypted OOXML package.
 */
#include "workbook/ole2.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "common/os_error.hpp"
#include "workbook/formats.hpp"

namespace corvane::wb {

namespace {

// libgsf reports damaged containers on the GLib log as well as through its return values; the
// return values are what we act on, and a desktop application should not print to stderr. Some of
// its messages carry no log domain, so they are dropped only while this thread is inside libgsf.
// Its assertions on damaged input (CRITICAL) are such reports too.
thread_local int inside_libgsf = 0;

// Every use of libgsf goes through this guard. libgsf registers its GObject types lazily and without
// a lock, so two threads opening their first compound files at once could both register them and
// crash; gsf_init registers them all, once, before any thread gets further.
struct LibgsfCall {
    LibgsfCall() {
        static std::once_flag once;
        std::call_once(once, [] {
            auto filter = [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
                // While any LibgsfCall is alive on this thread, messages are dropped. Otherwise
                // they go to GLib's default handler, as if no handler had been set.
                if (inside_libgsf == 0) g_log_default_handler(domain, level, message, nullptr);
            };
            const auto levels =
                static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                            G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
            for (const char* domain :
                 {static_cast<const char*>(nullptr), "libgsf", "libgsf:msole", "GLib-GObject"}) {
                // The null domain covers the messages that libgsf raises with no log domain.
                g_log_set_handler(domain, levels, filter, nullptr);
            }
            gsf_init();
        });
        // This is a counter rather than a flag because guards nest. For example, the constructor's
        // guard runs inside open_path's guard, raising the count to 2, and the log stays silenced
        // until the outermost guard ends.
        ++inside_libgsf;
    }
    ~LibgsfCall() { --inside_libgsf; }
    LibgsfCall(const LibgsfCall&) = delete;
    LibgsfCall& operator=(const LibgsfCall&) = delete;
};

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, so names with other characters must match byte for byte.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string gerror_text(GError* err, const char* fallback) {
    // Takes ownership of err and frees it. The fallback text is used when there is no error or
    // when it has no message.
    std::string text = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return text;
}

}  // namespace

struct Ole2File::Impl {
    GsfInput* input = nullptr;
    GsfInfile* infile = nullptr;
    // The file's size in bytes, against which read_stream rejects any stream claiming to be
    // larger. It is 0 when the size is unknown.
    std::uint64_t container_size = 0;

    ~Impl() {
        LibgsfCall call;
        if (infile) g_object_unref(infile);
        if (input) g_object_unref(input);
    }
};

Ole2File::Ole2File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    LibgsfCall call;
    // Only the root's direct children are listed, so entries inside storages cannot be found by
    // find_entry.
    const int n = gsf_infile_num_children(impl_->infile);
    for (int i = 0; i < n; ++i) {
        const char* name = gsf_infile_name_by_index(impl_->infile, i);
        if (name) names_.emplace_back(name);
    }
}

Ole2File::~Ole2File() = default;

std::string io_error_text(int err) {
    return "I/O error: " + os_error_text(err);
}

Expected<std::unique_ptr<Ole2File>, std::string> Ole2File::open_path(const std::string& path) {
    LibgsfCall call;
    // Opened here so that a missing or unreadable file reports its errno.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return unexpected(io_error_text(errno));
    auto impl = std::make_unique<Impl>();
    // With keep_open FALSE, the input takes over the FILE and closes it. This code closes the file
    // only when no input was made.
    impl->input = gsf_input_stdio_new_FILE(path.c_str(), file, FALSE);
    if (!impl->input) {
        std::fclose(file);
        return unexpected(std::string("cannot read the file"));
    }
    const gsf_off_t size = gsf_input_size(impl->input);
    // A negative size becomes 0, after which any non-empty stream fails the size check in
    // read_stream.
    impl->container_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    return finish_open(std::move(impl));
}

Expected<std::unique_ptr<Ole2File>, std::string> Ole2File::open_memory(std::string_view data) {
    LibgsfCall call;
    auto impl = std::make_unique<Impl>();
    // The memory input does not own the bytes, so `data` must outlive the returned file.
    impl->input = gsf_input_memory_new(reinterpret_cast<const guint8*>(data.data()),
                                       static_cast<gsf_off_t>(data.size()), FALSE);
    if (!impl->input) return unexpected(std::string("cannot read the data"));
    impl->container_size = data.size();
    return finish_open(std::move(impl));
}

Expected<std::unique_ptr<Ole2File>, std::string> Ole2File::finish_open(std::unique_ptr<Impl> impl) {
    GError* err = nullptr;
    impl->infile = gsf_infile_msole_new(impl->input, &err);
    // gerror_text frees err, so the error is not leaked on this path.
    if (!impl->infile) return unexpected("not a valid compound file: " + gerror_text(err, "unknown error"));
    return std::unique_ptr<Ole2File>(new Ole2File(std::move(impl)));
}

std::string Ole2File::find_entry(std::string_view name) const {
    // Returns the stored spelling, because read_stream looks streams up by exact name. Returns an
    // empty string when nothing matches.
    for (const auto& n : names_) {
        if (ascii_iequal(n, name)) return n;
    }
    return {};
}

Expected<std::string, std::string> Ole2File::read_stream(const std::string& name,
                                                         std::uint64_t max_size) const {
    LibgsfCall call;
    GsfInput* child = gsf_infile_child_by_name(impl_->infile, name.c_str());
    if (!child) return unexpected("cannot open stream '" + name + "'");
    struct Unref {
        GsfInput* p;
        ~Unref() { g_object_unref(p); }
    } guard{child};
    const gsf_off_t size = gsf_input_size(child);
    // The stream's claimed size is checked against the container before it is allocated, so a
    // damaged directory cannot trigger a huge allocation.
    if (size < 0 || static_cast<std::uint64_t>(size) > impl_->container_size) {
        return unexpected("stream '" + name + "' claims more bytes than the file holds");
    }
    if (static_cast<std::uint64_t>(size) > max_size) {
        return unexpected("stream '" + name + "' is larger than " + std::to_string(max_size) +
                          " bytes, more than a part that is read whole may hold");
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    constexpr std::size_t kChunk = 64 * 1024;
    // Reads in 64 KiB chunks. A failed read reports how many bytes had arrived before it.
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t n = std::min(kChunk, out.size() - done);
        if (!gsf_input_read(child, n, reinterpret_cast<guint8*>(out.data() + done))) {
            return unexpected("stream '" + name + "' cannot be read past byte " + std::to_string(done));
        }
        done += n;
    }
    return out;
}

bool holds_encrypted_package(const Ole2File& file) {
    return !file.find_entry("EncryptionInfo").empty() && !file.find_entry("EncryptedPackage").empty();
}

bool has_ole2_signature(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char head[8];
    // A file shorter than the 8 signature bytes is not a compound file.
    const bool ok = std::fread(head, 1, sizeof head, file) == sizeof head &&
                    std::string_view(head, sizeof head) == kOle2Signature;
    std::fclose(file);
    return ok;
}

bool is_encrypted_ooxml_package(const std::string& path) {
    // The cheap signature check comes first, so that zip packages and other files are never handed
    // to libgsf.
    if (!has_ole2_signature(path)) return false;
    auto file = Ole2File::open_path(path);
    return file && holds_encrypted_package(**file);
}

}  // namespace corvane::wb
