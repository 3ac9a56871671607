/*
 * Reads the entries of a zip archive through libzip and reports libzip's failures as WorkbookError
 * kinds. open() puts the zip_t and the limits in an Impl, and has(), read() and stream() each find
 * an entry by exact name first, then ignoring case. stream() is the one reading path: entries that
 * are not plain deflate go through zip_fread, while deflated ones are read raw, inflated with
 * ISA-L, and have their CRC-32 compared at the end. Each chunk is counted by an InflateGuard
 * against the size and ratio limits, and the cancel flag is checked before each chunk. read()
 * gathers the chunks into one string under its own cap.
 */
#include "workbook/zip.hpp"

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

namespace corvane::wb {

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// libzip's failure as ours: its text after `context`, and the kind its code stands for.
WorkbookError zip_failure(zip_error_t* error, std::string context) {
    // System errors, a missing file and running out of memory count as Io, password failures as
    // Encrypted, and every other code as Damaged.
    const int code = zip_error_code_zip(error);
    WorkbookErrorKind kind = WorkbookErrorKind::Damaged;
    if (zip_error_system_type(error) == ZIP_ET_SYS || code == ZIP_ER_NOENT || code == ZIP_ER_MEMORY) {
        kind = WorkbookErrorKind::Io;
    } else if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) {
        kind = WorkbookErrorKind::Encrypted;
    }
    return {kind, std::move(context) + zip_error_strerror(error)};
}

WorkbookError damaged(std::string text) {
    return {WorkbookErrorKind::Damaged, std::move(text)};
}

// The size of both the compressed input buffer and the inflated output buffer of each step.
constexpr std::size_t kChunk = 64 * 1024;

// Counts what an entry inflates to against the limits, before the bytes are handed on.
class InflateGuard {
public:
    // A zero compressed size is taken as one, so the ratio test never divides by zero.
    InflateGuard(const ZipLimits& limits, std::string_view name, std::uint64_t compressed)
        : limits_(limits), name_(name), compressed_(compressed == 0 ? 1 : compressed) {}

    // Empty when `n` more bytes are within the limits, else why not.
    std::optional<WorkbookError> add(std::uint64_t n) {
        // total_ counts the whole entry so far. The ratio is only tested past ratio_floor, so
        // small entries that compress very well pass. With the default limits, 20 MiB inflated
        // from 10 KiB is 2048 times and fails, while anything up to 16 MiB passes the ratio test.
        total_ += n;
        if (total_ > limits_.max_entry_size) {
            return limit_failure("zip entry " + std::string(name_) + " inflates beyond " +
                                 std::to_string(limits_.max_entry_size) + " bytes");
        }
        if (total_ > limits_.ratio_floor && total_ / compressed_ > limits_.max_ratio) {
            return limit_failure("zip entry " + std::string(name_) +
                                 " inflates more than the allowed ratio (zip bomb?)");
        }
        return std::nullopt;
    }

private:
    const ZipLimits& limits_;
    std::string_view name_;
    std::uint64_t compressed_;
    std::uint64_t total_ = 0;
};

}  // namespace

struct ZipArchive::Impl {
    std::unique_ptr<zip_t, ZipCloser> zip;
    ZipLimits limits;

    // An exact match wins over one that differs only in case, because the case-insensitive lookup
    // runs only when the exact one fails.
    zip_int64_t locate(std::string_view name) const {
        const std::string key(name);
        zip_int64_t index = zip_name_locate(zip.get(), key.c_str(), 0);
        if (index < 0) index = zip_name_locate(zip.get(), key.c_str(), ZIP_FL_NOCASE);
        return index;
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::~ZipArchive() = default;

Expected<std::unique_ptr<ZipArchive>, WorkbookError> ZipArchive::open(const std::string& path,
                                                                      ZipLimits limits) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (z == nullptr) {
        // Only an error code comes back from a failed zip_open, so an error is built from it to
        // get the text, then freed before returning.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        auto failure = zip_failure(&error, "cannot open zip archive: ");
        zip_error_fini(&error);
        return unexpected(std::move(failure));
    }
    auto impl = std::make_unique<Impl>();
    impl->zip.reset(z);
    impl->limits = limits;
    return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

bool ZipArchive::has(std::string_view name) const {
    return impl_->locate(name) >= 0;
}

Expected<std::string, WorkbookError> ZipArchive::read(std::string_view name, std::uint64_t max_size) const {
    const auto too_large = [&] {
        return unexpected(WorkbookError{WorkbookErrorKind::Limit,
                                        "zip entry " + std::string(name) + " inflates beyond " +
                                            std::to_string(max_size) +
                                            " bytes, more than a part that is read whole may hold"});
    };
    std::string out;
    // When the stat knows the inflated size, an entry declaring more than max_size fails before
    // any inflating, and a smaller one reserves that size up front; the sink still checks every
    // chunk, since the declared size may be wrong.
    if (const zip_int64_t index = impl_->locate(name); index >= 0) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(impl_->zip.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE)) {
            if (st.size > max_size) return too_large();
            out.reserve(static_cast<std::size_t>(st.size));
        }
    }
    bool over = false;
    auto done = stream(name, [&](std::string_view chunk) {
        // A subtraction, which cannot overflow even with the default max_size of all ones, since
        // out.size() never exceeds max_size.
        if (chunk.size() > max_size - out.size()) {
            over = true;
            return false;
        }
        // Grown by hand: doubling past the limit would ask for twice the memory the part may hold.
        if (out.size() + chunk.size() > out.capacity()) {
            // Example: with size and capacity at 64 KiB, a 20 KiB chunk and a max_size of 100 KiB,
            // doubling would ask for 128 KiB, so the reservation is capped at 100 KiB.
            out.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(max_size, std::max(out.capacity() * 2, out.size() + chunk.size()))));
        }
        out.append(chunk);
        return true;
    });
    // stream's own failures come first; over is only set when the sink refused a chunk, which
    // stream reports as success.
    if (!done) return unexpected(std::move(done.error()));
    if (over) return too_large();
    return out;
}

Expected<Ok, WorkbookError> ZipArchive::stream(std::string_view name,
                                               const std::function<bool(std::string_view)>& sink) const {
    const zip_int64_t index = impl_->locate(name);
    // A missing entry counts as a damaged workbook, not an I/O failure.
    if (index < 0) return unexpected(damaged("missing zip entry " + std::string(name)));
    const auto idx = static_cast<zip_uint64_t>(index);

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->zip.get(), idx, 0, &st) != 0) {
        return unexpected(zip_failure(zip_get_error(impl_->zip.get()),
                                      "cannot read zip entry " + std::string(name) + ": "));
    }
    // The compressed size bounds what libzip reads of the archive, so the ratio it gives is honest
    // even when the entry's declared inflated size is not.
    const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;

    // ISA-L is used only for unencrypted deflate entries whose stat reports the method, the
    // encryption and the CRC, since the CRC is compared here by hand; every other entry, encrypted
    // ones included, is decoded by libzip.
    const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                          (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE &&
                          (st.valid & ZIP_STAT_CRC);
    const zip_flags_t flags = deflated ? ZIP_FL_COMPRESSED : 0;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(impl_->zip.get(), idx, flags));
    if (!file) {
        return unexpected(zip_failure(zip_get_error(impl_->zip.get()),
                                      "cannot open zip entry " + std::string(name) + ": "));
    }
    InflateGuard guard(impl_->limits, name, compressed);
    const std::string read_context = "cannot read zip entry " + std::string(name) + ": ";
    const auto read_failure = [&] {
        return unexpected(zip_failure(zip_file_get_error(file.get()), read_context));
    };
    const auto damaged_data = [&](std::string_view why) {
        return unexpected(damaged(read_context + std::string(why)));
    };

    // The flag is read before each chunk, so a cancel takes effect within one chunk's work.
    const auto cancelled = [&] { return cancel_ != nullptr && cancel_->load(); };
    const auto cancelled_failure = [&] {
        return unexpected(WorkbookError{WorkbookErrorKind::Cancelled,
                                        "reading zip entry " + std::string(name) + " was cancelled"});
    };
    std::array<char, kChunk> buffer;
    if (!deflated) {
        // Stored entries, and whatever else libzip knows how to undo, come through libzip itself.
        for (;;) {
            if (cancelled()) return cancelled_failure();
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) return read_failure();
            if (n == 0) break;
            if (auto over = guard.add(static_cast<std::uint64_t>(n))) return unexpected(std::move(*over));
            // A zero-byte read ends the entry; a false from the sink stops early and still returns
            // Ok.
            if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
        }
        return Ok{};
    }

    // Deflated entries are inflated here, with ISA-L's inflater (about three times zlib's speed on
    // worksheets), from the raw bytes that libzip reads; the CRC-32 is checked as libzip would.
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    // Raw deflate as zip stores it, without a gzip header, while ISA-L still keeps a CRC-32 of the
    // output in state->crc.
    state->crc_flag = ISAL_GZIP_NO_HDR;
    std::array<unsigned char, kChunk> input;
    bool input_ended = false;
    for (;;) {
        if (cancelled()) return cancelled_failure();
        // New input is read only once the inflater has taken all the last; after a zero-byte read
        // sets input_ended, avail_in stays zero.
        if (state->avail_in == 0 && !input_ended) {
            const zip_int64_t n = zip_fread(file.get(), input.data(), input.size());
            if (n < 0) return read_failure();
            input_ended = n == 0;
            state->next_in = input.data();
            state->avail_in = static_cast<std::uint32_t>(n);
        }
        state->next_out = reinterpret_cast<std::uint8_t*>(buffer.data());
        state->avail_out = static_cast<std::uint32_t>(buffer.size());
        // The input on offer before the call, used below to tell whether the inflater made any
        // progress.
        const std::uint32_t offered = state->avail_in;
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK) {
            return damaged_data("invalid compressed data");
        }
        // Output is handed on before the final block is tested, so the last bytes reach the sink
        // before the loop ends; a sink that stops early returns before the CRC test.
        const std::size_t n = buffer.size() - state->avail_out;
        const bool finished = state->block_state == ISAL_BLOCK_FINISH;
        if (n > 0) {
            if (auto over = guard.add(n)) return unexpected(std::move(*over));
            if (!sink(std::string_view(buffer.data(), n))) return Ok{};
        }
        if (finished) break;
        // No output and no input taken: only more input could help, and there is none.
        if (n == 0 && state->avail_in == offered && (input_ended || offered > 0)) {
            return damaged_data("compressed data ends early");
        }
    }
    // Only reached once ISA-L reports the final block, so the whole entry's output has been
    // counted in the CRC.
    if (state->crc != st.crc) return damaged_data("CRC error");
    return Ok{};
}

}  // namespace corvane::wb
