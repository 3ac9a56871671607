#include <algorithm>
#include <cstring>

#include "workbook/workbook.hpp"

namespace corvane {

namespace {

// 24 bytes a stored cell; texts live in one arena.
struct StoredCell {
    std::uint32_t row;
    std::uint32_t col;
    CellKind kind;
    std::uint8_t flags;  // bit 0 boolean, bit 1 duration, bit 2 date1904
    CellErrorKind error;
    std::uint32_t text_len;
    std::uint64_t payload;  // integer, double bits, or arena offset
};
static_assert(sizeof(StoredCell) == 24);

}  // namespace

struct SheetRange::Impl {
    std::vector<StoredCell> cells;
    std::string arena;
    CellPos start;
    CellPos end;
    bool finished = false;

    WorkbookCell load(const StoredCell& s) const {
        WorkbookCell c;
        c.kind = s.kind;
        c.boolean = s.flags & 1;
        c.is_duration = s.flags & 2;
        c.date1904 = s.flags & 4;
        c.error = s.error;
        switch (s.kind) {
            case CellKind::Integer:
                c.integer = static_cast<std::int64_t>(s.payload);
                break;
            case CellKind::Float:
            case CellKind::DateTime:
                std::memcpy(&c.number, &s.payload, sizeof c.number);
                break;
            case CellKind::Text:
            case CellKind::IsoDateTime:
            case CellKind::IsoDuration:
                c.text = std::string_view(arena).substr(s.payload, s.text_len);
                break;
            default:
                break;
        }
        return c;
    }
};

SheetRange::SheetRange() : impl_(std::make_unique<Impl>()) {}
SheetRange::~SheetRange() = default;
SheetRange::SheetRange(SheetRange&&) noexcept = default;
SheetRange& SheetRange::operator=(SheetRange&&) noexcept = default;

void SheetRange::add_cell(std::uint32_t row, std::uint32_t col, const WorkbookCell& cell) {
    if (cell.kind == CellKind::Empty) return;
    StoredCell s{};
    s.row = row;
    s.col = col;
    s.kind = cell.kind;
    s.flags = (cell.boolean ? 1 : 0) | (cell.is_duration ? 2 : 0) | (cell.date1904 ? 4 : 0);
    s.error = cell.error;
    switch (cell.kind) {
        case CellKind::Integer:
            s.payload = static_cast<std::uint64_t>(cell.integer);
            break;
        case CellKind::Float:
        case CellKind::DateTime:
            std::memcpy(&s.payload, &cell.number, sizeof cell.number);
            break;
        case CellKind::Text:
        case CellKind::IsoDateTime:
        case CellKind::IsoDuration:
            s.payload = impl_->arena.size();
            s.text_len = static_cast<std::uint32_t>(cell.text.size());
            impl_->arena.append(cell.text);
            break;
        default:
            break;
    }
    impl_->cells.push_back(s);
    impl_->finished = false;
}

SheetRange::StoredText SheetRange::store_text(std::string_view text) {
    StoredText stored{impl_->arena.size(), static_cast<std::uint32_t>(text.size())};
    impl_->arena.append(text);
    return stored;
}

void SheetRange::add_text_cell(std::uint32_t row, std::uint32_t col, StoredText text) {
    StoredCell s{};
    s.row = row;
    s.col = col;
    s.kind = CellKind::Text;
    s.text_len = text.size;
    s.payload = text.offset;
    impl_->cells.push_back(s);
    impl_->finished = false;
}

void SheetRange::finish() {
    auto& cells = impl_->cells;
    auto before = [](const StoredCell& a, const StoredCell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    };
    if (!std::is_sorted(cells.begin(), cells.end(), before)) {
        std::stable_sort(cells.begin(), cells.end(), before);
    }
    // Of cells at one position, the one added last wins.
    std::size_t out = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (out > 0 && cells[out - 1].row == cells[i].row && cells[out - 1].col == cells[i].col) {
            cells[out - 1] = cells[i];
        } else {
            cells[out++] = cells[i];
        }
    }
    // No shrink_to_fit: copying the cells and texts once more would cost time and, while both copies
    // live, more memory than the slack it gives back.
    cells.resize(out);
    if (!cells.empty()) {
        std::uint32_t min_col = cells.front().col, max_col = cells.front().col;
        for (const auto& c : cells) {
            min_col = std::min(min_col, c.col);
            max_col = std::max(max_col, c.col);
        }
        impl_->start = {cells.front().row, min_col};
        impl_->end = {cells.back().row, max_col};
    } else {
        impl_->start = impl_->end = {};
    }
    impl_->finished = true;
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
    const auto& cells = impl_->cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), r,
                               [](const StoredCell& c, std::uint32_t row) { return c.row < row; });
    for (; it != cells.end() && it->row == r; ++it) {
        out[it->col - impl_->start.col] = impl_->load(*it);
    }
}

WorkbookResult<SheetRange> read_sheet_range(Workbook& workbook, std::string_view name) {
    return workbook.read_sheet(name);
}

}  // namespace corvane
