#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "workbook/limits.hpp"
#include "workbook/workbook.hpp"

namespace corvane {

namespace {

// Pieces of huge pages, handed out in order; a piece is never larger than a huge page.
class HugePieces {
public:
    char* take(std::size_t size) {
        if (pages_.empty() || used_ + size > wb::kHugePage) {
            pages_.push_back(wb::allocate_huge(wb::kHugePage));
            used_ = 0;
        }
        char* piece = pages_.back().get() + used_;
        used_ += size;
        return piece;
    }

private:
    std::vector<wb::HugeBlock> pages_;
    std::size_t used_ = 0;  // of the last page
};

// Storage grows in fixed blocks, never by reallocation: a growing sheet is never copied, and no
// moment holds the old and the new copy at once.
template <class T, unsigned kShift>
class BlockList {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << kShift;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }
    const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    void push_back(const T& v) {
        if ((size_ & (kBlock - 1)) == 0 && (size_ >> kShift) == blocks_.size())
            blocks_.push_back(new_block());
        (*this)[size_++] = v;
    }

private:
    static constexpr std::size_t kBlockBytes = sizeof(T) * kBlock;
    static_assert(std::is_trivially_copyable_v<T> && wb::kHugePage % kBlockBytes == 0);

    // Left uninitialised: pages are touched only as cells arrive. The first huge page's worth comes
    // from the heap, so that a small sheet holds no huge page; the rest is carved out of huge pages.
    T* new_block() {
        if (blocks_.size() * kBlockBytes < wb::kHugePage) {
            heap_.emplace_back(new T[kBlock]);
            return heap_.back().get();
        }
        return reinterpret_cast<T*>(huge_.take(kBlockBytes));
    }

    std::vector<T*> blocks_;
    std::vector<std::unique_ptr<T[]>> heap_;
    HugePieces huge_;
    std::size_t size_ = 0;
};

// A stored cell is a 32-bit head (column 22 bits, kind 4, flags 3, error 3), then its payload words.
// Booleans and errors have none; integers, whole-number floats and arena texts in the first 4 GiB of
// text take one word; other numbers and arena texts two; a short text its bytes. A text's flag and
// error bits hold the narrow mark and its length when short.
constexpr unsigned kColumnBits = 22;
constexpr std::uint32_t kColumnMask = (std::uint32_t{1} << kColumnBits) - 1;
constexpr unsigned kKindShift = kColumnBits;
constexpr unsigned kFlagShift = kColumnBits + 4;
constexpr unsigned kErrorShift = kColumnBits + 7;
// Kinds that use no flag bit mark their one-word payload with the boolean bit.
constexpr std::uint32_t kNarrow = 1;

using Words = BlockList<std::uint32_t, 16>;

// Two stored kinds beyond CellKind's: a text short enough to sit in the words right after its head
// (its length in the head, as for other short texts), and a filler head that pads to the end of a
// block so that such a text never straddles two blocks. Fillers are no cells.
constexpr std::uint32_t kInlineText = 15;
constexpr std::uint32_t kFiller = 14;
// A text of the range's table: its one payload word is the entry's index.
constexpr std::uint32_t kTableText = 13;
static_assert(static_cast<std::uint32_t>(CellKind::Error) < kTableText);

std::uint32_t column_of(std::uint32_t head) {
    return head & kColumnMask;
}
std::uint32_t stored_kind(std::uint32_t head) {
    return (head >> kKindShift) & 0xF;
}
CellKind kind_of(std::uint32_t head) {
    const std::uint32_t kind = stored_kind(head);
    return kind == kInlineText || kind == kTableText ? CellKind::Text : static_cast<CellKind>(kind);
}
std::uint32_t flags_of(std::uint32_t head) {
    return (head >> kFlagShift) & 0x7;
}

// Consecutive cells of one row.
struct RowRun {
    std::uint32_t row;
    std::uint32_t first;  // index of the head word of its first cell
};

// Texts are stored behind their length (a base-128 varint) in blocks; a location is the block
// index shifted past a 20-bit offset within the block. Texts of kSoloText bytes or more get a
// block of their own.
constexpr unsigned kOffsetBits = 20;
constexpr std::size_t kMaxTextBlock = std::size_t{1} << kOffsetBits;
constexpr std::size_t kFirstTextBlock = 4096;
constexpr std::size_t kSoloText = 64 * 1024;
constexpr std::size_t kMaxVarint = 10;
// A text shorter than this keeps its length in the cell's head (in the flag and error bits, which
// a text does not use) and none in the arena.
constexpr std::size_t kShortText = 31;
constexpr unsigned kShortLengthShift = kFlagShift + 1;

std::size_t inline_words(std::size_t size) {
    return (size + 3) / 4;
}

// The words after the head.
std::size_t payload_words(std::uint32_t head) {
    switch (stored_kind(head)) {
        case kFiller:
            return 0;
        case kInlineText:
            return inline_words(head >> kShortLengthShift);
        case kTableText:
            return 1;
        default:
            break;
    }
    switch (kind_of(head)) {
        case CellKind::Boolean:
        case CellKind::Error:
            return 0;
        case CellKind::DateTime:
            return 2;
        default:
            return (flags_of(head) & kNarrow) != 0 ? 1 : 2;
    }
}

class TextArena {
public:
    std::uint64_t store(std::string_view text) {
        unsigned char prefix[kMaxVarint];
        std::size_t prefix_size = 0;
        for (std::uint64_t n = text.size(); text.size() >= kShortText; n >>= 7) {
            prefix[prefix_size++] = static_cast<unsigned char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
            if (n <= 0x7F) break;
        }
        const std::size_t need = prefix_size + text.size();
        std::size_t block = 0;
        std::size_t offset = 0;
        if (text.size() >= kSoloText) {
            heap_.emplace_back(new char[need]);
            blocks_.push_back(heap_.back().get());
            block = blocks_.size() - 1;
        } else {
            if (current_ == kNone || used_ + need > current_size_) {
                std::size_t size = current_ == kNone ? kFirstTextBlock : current_size_ * 2;
                while (size < need) size *= 2;  // need <= kSoloText + kMaxVarint < kMaxTextBlock
                current_size_ = std::min(size, kMaxTextBlock);
                blocks_.push_back(new_block(current_size_));
                current_ = blocks_.size() - 1;
                used_ = 0;
            }
            block = current_;
            offset = used_;
            used_ += need;
        }
        char* out = blocks_[block] + offset;
        std::memcpy(out, prefix, prefix_size);
        if (!text.empty()) std::memcpy(out + prefix_size, text.data(), text.size());
        return (std::uint64_t{block} << kOffsetBits) | offset;
    }

    // `short_size` is the length from the cell's head, kShortText when the arena holds it.
    std::string_view get(std::uint64_t location, std::size_t short_size) const {
        const auto* p = reinterpret_cast<const unsigned char*>(blocks_[location >> kOffsetBits] +
                                                               (location & (kMaxTextBlock - 1)));
        if (short_size < kShortText) return {reinterpret_cast<const char*>(p), short_size};
        std::uint64_t size = 0;
        for (unsigned shift = 0;; shift += 7) {
            size |= std::uint64_t{*p & 0x7Fu} << shift;
            if ((*p++ & 0x80) == 0) break;
        }
        return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(size)};
    }

private:
    static_assert(wb::kHugePage % kMaxTextBlock == 0);

    // Blocks of the largest size are carved out of huge pages, smaller ones come from the heap.
    char* new_block(std::size_t size) {
        if (size < kMaxTextBlock) {
            heap_.emplace_back(new char[size]);
            return heap_.back().get();
        }
        return huge_.take(size);
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<char*> blocks_;
    std::vector<std::unique_ptr<char[]>> heap_;
    HugePieces huge_;
    std::size_t current_ = kNone;
    std::size_t current_size_ = 0;
    std::size_t used_ = 0;
};

bool holds_text(CellKind kind) {
    return kind == CellKind::Text || kind == CellKind::IsoDateTime || kind == CellKind::IsoDuration;
}

std::uint32_t make_head(std::uint32_t col, CellKind kind, std::uint32_t flags, CellErrorKind error) {
    return col | (static_cast<std::uint32_t>(kind) << kKindShift) | (flags << kFlagShift) |
           (static_cast<std::uint32_t>(error) << kErrorShift);
}

}  // namespace

struct SheetRange::Impl {
    Words words;
    BlockList<RowRun, 12> runs;
    TextArena texts;
    std::shared_ptr<const TextTable> table;
    std::size_t count = 0;
    CellPos start;
    CellPos end;
    std::uint32_t min_col = kColumnMask;
    std::uint32_t max_col = 0;
    std::uint32_t last_col = 0;
    bool ordered = true;  // every cell came after the one before it, row by row, left to right

    // The cell whose head is at `at`.
    WorkbookCell load(std::size_t at) const {
        const std::uint32_t head = words[at];
        WorkbookCell c;
        c.kind = kind_of(head);
        if (stored_kind(head) == kInlineText) {
            const std::size_t size = head >> kShortLengthShift;
            if (size > 0) c.text = {reinterpret_cast<const char*>(&words[at + 1]), size};
            return c;
        }
        if (stored_kind(head) == kTableText) {
            c.text = table->text(words[at + 1]);
            return c;
        }
        const std::uint32_t flags = flags_of(head);
        const bool narrow = (flags & kNarrow) != 0;
        const std::uint64_t payload =
            payload_words(head) == 0 ? 0
            : narrow                 ? words[at + 1]
                                     : std::uint64_t{words[at + 1]} | (std::uint64_t{words[at + 2]} << 32);
        switch (c.kind) {
            case CellKind::Boolean:
                c.boolean = narrow;
                break;
            case CellKind::Error:
                c.error = static_cast<CellErrorKind>(head >> kErrorShift);
                break;
            case CellKind::Integer:
                c.integer = narrow ? static_cast<std::int32_t>(payload) : static_cast<std::int64_t>(payload);
                break;
            case CellKind::Float:
                if (narrow) {
                    c.number = static_cast<std::int32_t>(payload);
                } else {
                    std::memcpy(&c.number, &payload, sizeof c.number);
                }
                break;
            case CellKind::DateTime:
                c.is_duration = flags & 2;
                c.date1904 = flags & 4;
                std::memcpy(&c.number, &payload, sizeof c.number);
                break;
            default:
                c.text = texts.get(payload, head >> kShortLengthShift);
                break;
        }
        return c;
    }

    // Starts a cell: its run, the order and the column bounds, then its head. Its payload words follow.
    void begin_cell(std::uint32_t row, std::uint32_t head) {
        const std::uint32_t col = column_of(head);
        if (runs.empty() || runs.back().row != row) {
            if (!runs.empty() && row < runs.back().row) ordered = false;
            runs.push_back(RowRun{row, static_cast<std::uint32_t>(words.size())});
        } else if (col <= last_col) {
            ordered = false;
        }
        words.push_back(head);
        ++count;
        last_col = col;
        min_col = std::min(min_col, col);
        max_col = std::max(max_col, col);
    }

    // Appends a cell; `payload` is used as wide or narrow as the head says.
    void place(std::uint32_t row, std::uint32_t head, std::uint64_t payload) {
        begin_cell(row, head);
        const std::size_t n = payload_words(head);
        if (n >= 1) words.push_back(static_cast<std::uint32_t>(payload));
        if (n == 2) words.push_back(static_cast<std::uint32_t>(payload >> 32));
    }

    void place_text(std::uint32_t row, std::uint32_t col, CellKind kind, std::uint64_t location,
                    std::size_t size) {
        const std::uint32_t narrow = location <= 0xFFFFFFFFu ? kNarrow : 0;
        const auto short_size = static_cast<std::uint32_t>(std::min(size, kShortText));
        place(row,
              make_head(col, kind, 0, CellErrorKind::Div0) | (narrow << kFlagShift) |
                  (short_size << kShortLengthShift),
              location);
    }

    void place_inline_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
        const std::size_t n = inline_words(text.size());
        pad_for(words, 1 + n);
        begin_cell(row, col | (kInlineText << kKindShift) |
                            (static_cast<std::uint32_t>(text.size()) << kShortLengthShift));
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t word = 0;
            std::memcpy(&word, text.data() + 4 * i, std::min<std::size_t>(4, text.size() - 4 * i));
            words.push_back(word);
        }
    }

    // Fillers up to the next block when `n` words would not fit in the current one.
    static void pad_for(Words& to, std::size_t n) {
        const std::size_t used = to.size() & (Words::kBlock - 1);
        if (used + n <= Words::kBlock) return;
        for (std::size_t i = used; i < Words::kBlock; ++i) to.push_back(kFiller << kKindShift);
    }

    std::size_t run_end(std::size_t run) const {
        return run + 1 < runs.size() ? runs[run + 1].first : words.size();
    }

    // The first run in [lo, hi) whose row is not before `row`, else hi.
    std::size_t find_run(std::size_t lo, std::size_t hi, std::uint32_t row) const {
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (runs[mid].row < row) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    // Calls f(column, head word) for each cell in words [first, end), left to right, until f says stop.
    template <class F>
    void each_cell(std::size_t first, std::size_t end, F&& f) const {
        for (std::size_t at = first; at < end; at += 1 + payload_words(words[at])) {
            if (stored_kind(words[at]) == kFiller) continue;
            if (!f(column_of(words[at]) - start.col, at)) return;
        }
    }

    // Sorts by position; of cells at one position the one added last wins. Only cells that came
    // out of order pay for this.
    void reorder() {
        struct Entry {
            std::uint64_t key;  // row, column
            std::uint32_t at;   // head word; in the order of adding
        };
        std::vector<Entry> entries;
        entries.reserve(count);
        for (std::size_t r = 0; r < runs.size(); ++r) {
            for (std::size_t at = runs[r].first, e = run_end(r); at < e; at += 1 + payload_words(words[at])) {
                if (stored_kind(words[at]) == kFiller) continue;
                entries.push_back({(std::uint64_t{runs[r].row} << 32) | column_of(words[at]),
                                   static_cast<std::uint32_t>(at)});
            }
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.at < b.at;
        });
        Words sorted_words;
        BlockList<RowRun, 12> sorted_runs;
        count = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
            const auto row = static_cast<std::uint32_t>(entries[i].key >> 32);
            if (sorted_runs.empty() || sorted_runs.back().row != row) {
                sorted_runs.push_back(RowRun{row, static_cast<std::uint32_t>(sorted_words.size())});
            }
            const std::size_t at = entries[i].at;
            if (stored_kind(words[at]) == kInlineText) pad_for(sorted_words, 1 + payload_words(words[at]));
            for (std::size_t w = 0; w <= payload_words(words[at]); ++w) sorted_words.push_back(words[at + w]);
            ++count;
        }
        words = std::move(sorted_words);
        runs = std::move(sorted_runs);
        ordered = true;
    }
};

SheetRange::SheetRange() : impl_(std::make_unique<Impl>()) {}
SheetRange::~SheetRange() = default;
SheetRange::SheetRange(SheetRange&&) noexcept = default;
SheetRange& SheetRange::operator=(SheetRange&&) noexcept = default;

void SheetRange::add_cell(std::uint32_t row, std::uint32_t col, const WorkbookCell& cell) {
    if (cell.kind == CellKind::Empty || col > kColumnMask) return;
    auto& impl = *impl_;
    switch (cell.kind) {
        case CellKind::Boolean:
            impl.place(row, make_head(col, cell.kind, cell.boolean ? kNarrow : 0, CellErrorKind::Div0), 0);
            return;
        case CellKind::Error:
            impl.place(row, make_head(col, cell.kind, 0, cell.error), 0);
            return;
        case CellKind::Integer: {
            const bool narrow = cell.integer >= INT32_MIN && cell.integer <= INT32_MAX;
            impl.place(row, make_head(col, cell.kind, narrow ? kNarrow : 0, CellErrorKind::Div0),
                       static_cast<std::uint64_t>(cell.integer));
            return;
        }
        case CellKind::Float: {
            // A whole number within int32 (not -0) comes back exactly from one word.
            const double d = cell.number;
            if (d >= INT32_MIN && d <= INT32_MAX && static_cast<double>(static_cast<std::int32_t>(d)) == d &&
                !(d == 0 && std::signbit(d))) {
                impl.place(row, make_head(col, cell.kind, kNarrow, CellErrorKind::Div0),
                           static_cast<std::uint32_t>(static_cast<std::int32_t>(d)));
                return;
            }
            std::uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof d);
            impl.place(row, make_head(col, cell.kind, 0, CellErrorKind::Div0), bits);
            return;
        }
        case CellKind::DateTime: {
            const std::uint32_t flags = (cell.is_duration ? 2 : 0) | (cell.date1904 ? 4 : 0);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &cell.number, sizeof cell.number);
            impl.place(row, make_head(col, cell.kind, flags, CellErrorKind::Div0), bits);
            return;
        }
        default:
            if (cell.kind == CellKind::Text && cell.text.size() < kShortText) {
                impl.place_inline_text(row, col, cell.text);
            } else if (holds_text(cell.kind)) {
                impl.place_text(row, col, cell.kind, impl.texts.store(cell.text), cell.text.size());
            }
            return;
    }
}

SheetRange::StoredText SheetRange::store_text(std::string_view text) {
    return StoredText{impl_->texts.store(text), static_cast<std::uint32_t>(text.size())};
}

void SheetRange::add_text_cell(std::uint32_t row, std::uint32_t col, StoredText text) {
    if (col > kColumnMask) return;
    impl_->place_text(row, col, CellKind::Text, text.offset, text.size);
}

void SheetRange::use_table(std::shared_ptr<const TextTable> table) {
    impl_->table = std::move(table);
}

void SheetRange::add_table_cell(std::uint32_t row, std::uint32_t col, std::uint32_t index) {
    if (col > kColumnMask) return;
    impl_->place(row, col | (kTableText << kKindShift), index);
}

void SheetRange::finish() {
    if (!impl_->ordered) impl_->reorder();
    if (impl_->count == 0) {
        impl_->start = impl_->end = {};
        return;
    }
    impl_->start = {impl_->runs[0].row, impl_->min_col};
    impl_->end = {impl_->runs.back().row, impl_->max_col};
}

bool SheetRange::empty() const {
    return impl_->count == 0;
}
CellPos SheetRange::start() const {
    return impl_->start;
}
CellPos SheetRange::end() const {
    return impl_->end;
}
std::uint32_t SheetRange::width() const {
    return empty() ? 0 : impl_->end.col - impl_->start.col + 1;
}
std::uint64_t SheetRange::row_count() const {
    return empty() ? 0 : std::uint64_t{impl_->end.row} - impl_->start.row + 1;
}
std::size_t SheetRange::stored_cells() const {
    return impl_->count;
}

void SheetRange::row(std::uint64_t index, std::vector<WorkbookCell>& out) const {
    out.assign(width(), WorkbookCell{});
    RowCursor cursor(*this);
    cursor.seek(index);
    impl_->each_cell(cursor.first_, cursor.end_, [&](std::uint32_t col, std::size_t at) {
        out[col] = impl_->load(at);
        return true;
    });
}

WorkbookCell SheetRange::cell(std::uint64_t row, std::uint32_t col) const {
    RowCursor cursor(*this);
    cursor.seek(row);
    return cursor.cell(col);
}

SheetRange::RowCursor::RowCursor(const SheetRange& range) : impl_(range.impl_.get()) {}

void SheetRange::RowCursor::seek(std::uint64_t index) {
    first_ = end_ = 0;
    const Impl& impl = *impl_;
    if (impl.count == 0 || index > std::uint64_t{impl.end.row} - impl.start.row) return;
    const auto row = static_cast<std::uint32_t>(impl.start.row + index);
    const std::size_t runs = impl.runs.size();
    if (run_ > 0 && impl.runs[run_ - 1].row >= row) {
        run_ = impl.find_run(0, run_, row);
    } else {
        // The next row is usually the next run or the same one; farther off, search.
        constexpr std::size_t kWalk = 4;
        std::size_t walked = 0;
        while (run_ < runs && impl.runs[run_].row < row && walked++ < kWalk) ++run_;
        if (run_ < runs && impl.runs[run_].row < row) run_ = impl.find_run(run_, runs, row);
    }
    if (run_ == runs || impl.runs[run_].row != row) return;
    first_ = impl.runs[run_].first;
    end_ = impl.run_end(run_);
}

WorkbookCell SheetRange::RowCursor::cell(std::uint32_t col) const {
    WorkbookCell found;
    impl_->each_cell(first_, end_, [&](std::uint32_t at_col, std::size_t at) {
        if (at_col == col) found = impl_->load(at);
        return at_col < col;
    });
    return found;
}

void SheetRange::RowCursor::stored(std::vector<StoredCell>& out) const {
    out.clear();
    impl_->each_cell(first_, end_, [&](std::uint32_t col, std::size_t at) {
        out.push_back(StoredCell{col, impl_->load(at)});
        return true;
    });
}

WorkbookResult<SheetRange> read_sheet_range(Workbook& workbook, std::string_view name) {
    auto range = workbook.read_sheet(name);
    // Whatever a reader was doing when it noticed the flag, the caller learns only that it stopped.
    if (!range && workbook.cancel_flag() && workbook.cancel_flag()->load())
        range.error().kind = WorkbookErrorKind::Cancelled;
    return range;
}

}  // namespace corvane
