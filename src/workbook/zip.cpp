#include "workbook/zip.hpp"

#include <zip.h>

#include <array>
#include <string>

namespace corvane::wb {

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

struct ZipArchive::Impl {
    std::unique_ptr<zip_t, ZipCloser> zip;
    ZipLimits limits;

    zip_int64_t locate(std::string_view name) const {
        const std::string key(name);
        zip_int64_t index = zip_name_locate(zip.get(), key.c_str(), 0);
        if (index < 0) index = zip_name_locate(zip.get(), key.c_str(), ZIP_FL_NOCASE);
        return index;
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::~ZipArchive() = default;

Expected<std::unique_ptr<ZipArchive>, std::string> ZipArchive::open(const std::string& path,
                                                                    ZipLimits limits) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (z == nullptr) return unexpected("cannot open zip archive: " + zip_error_text(code));
    auto impl = std::make_unique<Impl>();
    impl->zip.reset(z);
    impl->limits = limits;
    return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

bool ZipArchive::has(std::string_view name) const {
    return impl_->locate(name) >= 0;
}

Expected<std::string, std::string> ZipArchive::read(std::string_view name) const {
    std::string out;
    auto done = stream(name, [&](std::string_view chunk) {
        out.append(chunk);
        return true;
    });
    if (!done) return unexpected(std::move(done.error()));
    return out;
}

Expected<Ok, std::string> ZipArchive::stream(std::string_view name,
                                             const std::function<bool(std::string_view)>& sink) const {
    const zip_int64_t index = impl_->locate(name);
    if (index < 0) return unexpected("missing zip entry " + std::string(name));
    const auto idx = static_cast<zip_uint64_t>(index);

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->zip.get(), idx, 0, &st) != 0) {
        return unexpected("cannot read zip entry " + std::string(name) + ": " +
                          zip_strerror(impl_->zip.get()));
    }
    // The compressed size bounds what libzip reads of the archive, so the ratio it gives is honest
    // even when the entry's declared inflated size is not.
    const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(impl_->zip.get(), idx, 0));
    if (!file) {
        return unexpected("cannot open zip entry " + std::string(name) + ": " +
                          zip_strerror(impl_->zip.get()));
    }

    const ZipLimits& limits = impl_->limits;
    std::array<char, kChunk> buffer;
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            return unexpected("cannot read zip entry " + std::string(name) + ": " +
                              zip_file_strerror(file.get()));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > limits.max_entry_size) {
            return unexpected("zip entry " + std::string(name) + " inflates beyond " +
                              std::to_string(limits.max_entry_size) + " bytes");
        }
        if (total > limits.ratio_floor && total / (compressed == 0 ? 1 : compressed) > limits.max_ratio) {
            return unexpected("zip entry " + std::string(name) +
                              " inflates more than the allowed ratio (zip bomb?)");
        }
        if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
    }
    return Ok{};
}

}  // namespace corvane::wb
