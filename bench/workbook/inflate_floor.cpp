// The floor of reading a zip package: every entry's raw bytes read through libzip and inflated with
// ISA-L in 64 KiB pieces, the output dropped, as the workbook reader's zip layer does before any XML.
// usage: bench_inflate_floor FILE [RUNS]; prints each run's seconds and the inflated size, then the median.
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Adds the entry's uncompressed byte count to out_bytes and returns false if stat, open, read or
// inflate fails. Deflated entries are opened with ZIP_FL_COMPRESSED, so libzip hands over raw
// bytes and ISA-L does the inflating; any other method is read through libzip's own decoding.
bool inflate_entry(zip_t* zip, zip_uint64_t index, std::uint64_t& out_bytes) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) != 0) return false;
    const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE;
    zip_file_t* file = zip_fopen_index(zip, index, deflated ? ZIP_FL_COMPRESSED : 0);
    if (file == nullptr) return false;
    // Both 64 KiB buffers are shared by every call, so no entry allocates its own.
    static std::array<unsigned char, 64 * 1024> input;
    static std::array<unsigned char, 64 * 1024> output;
    bool ok = true;
    if (!deflated) {
        for (zip_int64_t n; (n = zip_fread(file, output.data(), output.size())) > 0;) out_bytes += n;
    } else {
        auto state = std::make_unique<inflate_state>();
        isal_inflate_init(state.get());
        // Zip entries hold a bare deflate stream with no gzip or zlib header, so header parsing is
        // turned off.
        state->crc_flag = ISAL_GZIP_NO_HDR;
        bool ended = false;
        for (;;) {
            // Input is refilled only once it is used up. After zip_fread returns 0, `ended` stops
            // further reads and inflating goes on with what is buffered.
            if (state->avail_in == 0 && !ended) {
                const zip_int64_t n = zip_fread(file, input.data(), input.size());
                if (n < 0) {
                    ok = false;
                    break;
                }
                ended = n == 0;
                state->next_in = input.data();
                state->avail_in = static_cast<std::uint32_t>(n);
            }
            state->next_out = output.data();
            state->avail_out = static_cast<std::uint32_t>(output.size());
            if (isal_inflate(state.get()) != ISAL_DECOMP_OK) {
                ok = false;
                break;
            }
            // Only the bytes written this round are counted: if 1000 bytes of avail_out are left,
            // 65536 - 1000 = 64536 are added.
            out_bytes += output.size() - state->avail_out;
            if (state->block_state == ISAL_BLOCK_FINISH) break;
            // No input left and no output produced means the stream stopped before its final
            // block; without this check the loop would never end.
            if (ended && state->avail_in == 0 && state->avail_out == output.size()) {
                ok = false;
                break;
            }
        }
    }
    zip_fclose(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
        // Each run's time includes opening and closing the archive, not just inflating.
        const auto t0 = std::chrono::steady_clock::now();
        int error = 0;
        zip_t* zip = zip_open(argv[1], ZIP_RDONLY, &error);
        if (zip == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", argv[1]);
            return 1;
        }
        std::uint64_t bytes = 0;
        const zip_int64_t entries = zip_get_num_entries(zip, 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            if (!inflate_entry(zip, static_cast<zip_uint64_t>(i), bytes)) {
                std::fprintf(stderr, "cannot inflate entry %lld\n", static_cast<long long>(i));
                return 1;
            }
        }
        zip_close(zip);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds.push_back(s);
        std::printf("run %d: %.3f s, %llu bytes inflated\n", r + 1, s,
                    static_cast<unsigned long long>(bytes));
    }
    std::sort(seconds.begin(), seconds.end());
    // The runs are sorted and index size/2 is taken: with 3 runs that is the middle one, and with
    // 4 runs it is the upper of the two middle ones.
    std::printf("median %.3f s\n", seconds[seconds.size() / 2]);
    return 0;
}
