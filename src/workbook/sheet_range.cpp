#include <algorithm>
#include <cstring>
#include <memory>

#include "workbook/workbook.hpp"

namespace corvane {

namespace {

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
        if ((size_ & (kBlock - 1)) == 0 && (size_ >> kShift) == blocks_.size()) {
            // Left uninitialised: pages are touched only as cells arrive.
            blocks_.emplace_back(new T[kBlock]);
        }
        (*this)[size_++] = v;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// 12 bytes a stored cell. The row lives in the row's run, not in each cell.
struct StoredCell {
    std::uint32_t head;        // column (22 bits), kind (4), flags (3: boolean, duration, 1904), error (3)
    std::uint32_t payload[2];  // integer, double bits, or text location
};
static_assert(sizeof(StoredCell) == 12);

constexpr unsigned kColumnBits = 22;
constexpr std::uint32_t kColumnMask = (std::uint32_t{1} << kColumnBits) - 1;

std::uint32_t column_of(const StoredCell& s) {
    return s.head & kColumnMask;
}

std::uint64_t payload_of(const StoredCell& s) {
    return std::uint64_t{s.payload[0]} | (std::uint64_t{s.payload[1]} << 32);
}

StoredCell make_stored(std::uint32_t col, CellKind kind, std::uint32_t flags, CellErrorKind error,
                       std::uint64_t payload) {
    StoredCell s;
    s.head = col | (static_cast<std::uint32_t>(kind) << kColumnBits) | (flags << (kColumnBits + 4)) |
             (static_cast<std::uint32_t>(error) << (kColumnBits + 7));
    s.payload[0] = static_cast<std::uint32_t>(payload);
    s.payload[1] = static_cast<std::uint32_t>(payload >> 32);
    return s;
}

// Consecutive cells of one row.
struct RowRun {
    std::uint32_t row;
    std::uint32_t first;  // index of its first cell
};

// A text location packs block (24 bits), offset in the block (20) and length (20). Texts of
// kSoloText bytes or more get a block of their own, whose size is then their length.
constexpr unsigned kOffsetBits = 20;
constexpr unsigned kLengthBits = 20;
constexpr std::size_t kMaxTextBlock = std::size_t{1} << kOffsetBits;
constexpr std::size_t kFirstTextBlock = 4096;
constexpr std::size_t kSoloText = 64 * 1024;
constexpr std::uint64_t kSoloLength = (std::uint64_t{1} << kLengthBits) - 1;

class TextArena {
public:
    std::uint64_t store(std::string_view text) {
        if (text.empty()) return 0;
        if (text.size() >= kSoloText) {
            auto& b =
                blocks_.emplace_back(Block{std::unique_ptr<char[]>(new char[text.size()]), text.size()});
            std::memcpy(b.data.get(), text.data(), text.size());
            return pack(blocks_.size() - 1, 0, kSoloLength);
        }
        if (current_ == kNone || used_ + text.size() > blocks_[current_].size) {
            std::size_t size = current_ == kNone ? kFirstTextBlock : blocks_[current_].size * 2;
            while (size < text.size()) size *= 2;  // text.size() < kSoloText <= kMaxTextBlock
            size = std::min(size, kMaxTextBlock);
            blocks_.push_back(Block{std::unique_ptr<char[]>(new char[size]), size});
            current_ = blocks_.size() - 1;
            used_ = 0;
        }
        std::memcpy(blocks_[current_].data.get() + used_, text.data(), text.size());
        const std::uint64_t location = pack(current_, used_, text.size());
        used_ += text.size();
        return location;
    }

    std::string_view get(std::uint64_t location) const {
        const std::uint64_t length = location & kSoloLength;
        if (length == 0) return {};
        const std::size_t offset = (location >> kLengthBits) & (kMaxTextBlock - 1);
        const Block& b = blocks_[location >> (kLengthBits + kOffsetBits)];
        return {b.data.get() + offset, length == kSoloLength ? b.size : static_cast<std::size_t>(length)};
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };
    static std::uint64_t pack(std::size_t block, std::size_t offset, std::uint64_t length) {
        return (std::uint64_t{block} << (kLengthBits + kOffsetBits)) |
               (std::uint64_t{offset} << kLengthBits) | length;
    }

    std::vector<Block> blocks_;
    std::size_t current_ = kNone;
    std::size_t used_ = 0;
};

bool holds_text(CellKind kind) {
    return kind == CellKind::Text || kind == CellKind::IsoDateTime || kind == CellKind::IsoDuration;
}

}  // namespace

struct SheetRange::Impl {
    BlockList<StoredCell, 14> cells;
    BlockList<RowRun, 12> runs;
    TextArena texts;
    CellPos start;
    CellPos end;
    std::uint32_t min_col = kColumnMask;
    std::uint32_t max_col = 0;
    bool ordered = true;  // every cell came after the one before it, row by row, left to right

    WorkbookCell load(const StoredCell& s) const {
        WorkbookCell c;
        c.kind = static_cast<CellKind>((s.head >> kColumnBits) & 0xF);
        const std::uint32_t flags = (s.head >> (kColumnBits + 4)) & 0x7;
        c.boolean = flags & 1;
        c.is_duration = flags & 2;
        c.date1904 = flags & 4;
        c.error = static_cast<CellErrorKind>(s.head >> (kColumnBits + 7));
        const std::uint64_t payload = payload_of(s);
        switch (c.kind) {
            case CellKind::Integer:
                c.integer = static_cast<std::int64_t>(payload);
                break;
            case CellKind::Float:
            case CellKind::DateTime:
                std::memcpy(&c.number, &payload, sizeof c.number);
                break;
            case CellKind::Text:
            case CellKind::IsoDateTime:
            case CellKind::IsoDuration:
                c.text = texts.get(payload);
                break;
            default:
                break;
        }
        return c;
    }

    void place(std::uint32_t row, const StoredCell& s) {
        const std::uint32_t col = column_of(s);
        if (runs.empty() || runs.back().row != row) {
            if (!runs.empty() && row < runs.back().row) ordered = false;
            runs.push_back(RowRun{row, static_cast<std::uint32_t>(cells.size())});
        } else if (col <= column_of(cells.back())) {
            ordered = false;
        }
        cells.push_back(s);
        min_col = std::min(min_col, col);
        max_col = std::max(max_col, col);
    }

    std::size_t run_end(std::size_t run) const {
        return run + 1 < runs.size() ? runs[run + 1].first : cells.size();
    }

    // Sorts by position; of cells at one position the one added last wins. Only cells that came
    // out of order pay for this.
    void reorder() {
        struct Entry {
            std::uint64_t key;  // row, column
            std::uint32_t index;
        };
        std::vector<Entry> entries;
        entries.reserve(cells.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            for (std::size_t i = runs[r].first; i < run_end(r); ++i) {
                entries.push_back({(std::uint64_t{runs[r].row} << 32) | column_of(cells[i]),
                                   static_cast<std::uint32_t>(i)});
            }
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        });
        BlockList<StoredCell, 14> sorted_cells;
        BlockList<RowRun, 12> sorted_runs;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
            const auto row = static_cast<std::uint32_t>(entries[i].key >> 32);
            if (sorted_runs.empty() || sorted_runs.back().row != row) {
                sorted_runs.push_back(RowRun{row, static_cast<std::uint32_t>(sorted_cells.size())});
            }
            sorted_cells.push_back(cells[entries[i].index]);
        }
        cells = std::move(sorted_cells);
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
    const std::uint32_t flags = (cell.boolean ? 1 : 0) | (cell.is_duration ? 2 : 0) | (cell.date1904 ? 4 : 0);
    std::uint64_t payload = 0;
    switch (cell.kind) {
        case CellKind::Integer:
            payload = static_cast<std::uint64_t>(cell.integer);
            break;
        case CellKind::Float:
        case CellKind::DateTime:
            std::memcpy(&payload, &cell.number, sizeof cell.number);
            break;
        default:
            if (holds_text(cell.kind)) payload = impl_->texts.store(cell.text);
            break;
    }
    impl_->place(row, make_stored(col, cell.kind, flags, cell.error, payload));
}

SheetRange::StoredText SheetRange::store_text(std::string_view text) {
    return StoredText{impl_->texts.store(text), static_cast<std::uint32_t>(text.size())};
}

void SheetRange::add_text_cell(std::uint32_t row, std::uint32_t col, StoredText text) {
    if (col > kColumnMask) return;
    impl_->place(row, make_stored(col, CellKind::Text, 0, CellErrorKind::Div0, text.offset));
}

void SheetRange::finish() {
    if (!impl_->ordered) impl_->reorder();
    if (impl_->cells.empty()) {
        impl_->start = impl_->end = {};
        return;
    }
    impl_->start = {impl_->runs[0].row, impl_->min_col};
    impl_->end = {impl_->runs.back().row, impl_->max_col};
}

bool SheetRange::empty() const {
    return impl_->cells.empty();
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
    return impl_->cells.size();
}

void SheetRange::row(std::uint64_t index, std::vector<WorkbookCell>& out) const {
    out.assign(width(), WorkbookCell{});
    if (empty() || index >= row_count()) return;
    const std::uint32_t r = static_cast<std::uint32_t>(impl_->start.row + index);
    const auto& runs = impl_->runs;
    std::size_t lo = 0, hi = runs.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (runs[mid].row < r) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == runs.size() || runs[lo].row != r) return;
    for (std::size_t i = runs[lo].first, e = impl_->run_end(lo); i < e; ++i) {
        const StoredCell& s = impl_->cells[i];
        out[column_of(s) - impl_->start.col] = impl_->load(s);
    }
}

WorkbookResult<SheetRange> read_sheet_range(Workbook& workbook, std::string_view name) {
    return workbook.read_sheet(name);
}

}  // namespace corvane
