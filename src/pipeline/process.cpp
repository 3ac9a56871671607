#include <sys/stat.h>
#include <unistd.h>

#include "common/utf8.hpp"
#include "pipeline/internal.hpp"

namespace corvane {

namespace {

// Same device and inode: hard links, symbolic links and other spellings of the input all count.
bool names_same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string output_file_name(const std::string& output_path) {
    auto name = file_name_of(output_path);
    if (!name || !utf8::is_valid(*name)) return "output-hashed.csv";
    return std::move(*name);
}

// The output record of a comma-joined row as runs of its fields copied as they stand (none needs
// quoting), with the digest in the column's place and empty fields up to the header's width. False for
// a record one field wide, which the writer treats specially when that field is empty.
bool joined_groups(RowTexts row, std::size_t column, std::size_t width, std::string_view digest,
                   std::vector<std::string_view>& groups) {
    if (width < 2) return false;
    groups.clear();
    // Fields [first, last) of the row as one run, the commas between them included.
    const auto run = [&](std::size_t first, std::size_t last) {
        const char* begin = row[first].data();
        const char* end = row[last - 1].data() + row[last - 1].size();
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    };
    const std::size_t held = row.size();
    const std::size_t before = column < held ? column : held;
    if (before > 0) groups.push_back(run(0, before));
    for (std::size_t i = before; i < column; ++i) groups.emplace_back();
    groups.push_back(digest);
    const std::size_t after_end = width < held ? width : held;
    if (after_end > column + 1) groups.push_back(run(column + 1, after_end));
    for (std::size_t i = after_end > column + 1 ? after_end : column + 1; i < width; ++i)
        groups.emplace_back();
    return true;
}

}  // namespace

Result<RowFlow> process_row(ProcessContext& context, RowTexts /*headers*/, const DataRow& data_row) {
    if (context.cancel_flag.load()) {
        context.cancelled = true;
        return RowFlow::Stop;
    }
    ++context.processed;
    // A workbook row is expanded only when every column is written.
    const RowTexts row = context.request.remove_other_columns ? RowTexts{} : data_row.texts();
    const std::string_view cell = data_row.text(context.column_index);
    std::string& digest = context.digest;
    switch (normalize_and_hash_into(cell, context.request.format, context.request.algorithm,
                                    context.normalized, digest)) {
        case ValueStatus::ok:
            ++context.hashed;
            break;
        case ValueStatus::blank:
            ++context.blank;
            break;
        case ValueStatus::invalid:
            ++context.invalid;
            break;
    }

    auto& record = context.record;
    const bool joined = !context.request.remove_other_columns && data_row.comma_joined() &&
                        joined_groups(row, context.column_index, context.headers.size(), digest, record);
    if (joined) {
        CORVANE_TRY(context.writer.write_joined_record(record).transform_error(from_csv_error));
    } else {
        if (context.request.remove_other_columns) {
            record.assign(1, digest);
        } else {
            const std::size_t width = context.headers.size();
            record.resize(width);
            for (std::size_t i = 0; i < width; ++i) {
                record[i] = i == context.column_index ? std::string_view(digest)
                            : i < row.size()          ? row[i]
                                                      : std::string_view{};
            }
        }
        CORVANE_TRY(context.writer.write_csv_record(record).transform_error(from_csv_error));
    }

    const std::uint64_t processed = context.processed;
    if (processed == 1 || processed % 250 == 0 || processed == context.total) {
        // A lost event changes nothing in the run.
        (void)context.sink.emit_event(kProgressEvent, ProcessProgress{processed, context.total});
    }
    return RowFlow::Continue;
}

Result<ProcessSummary> process_file(const ProcessRequest& request, const std::atomic<bool>& cancel_flag,
                                    ProgressSink& sink) {
    for (const std::string* path : {&request.input_path, &request.output_path})
        CORVANE_TRY(check_path_text(*path));
    CORVANE_TRY_INTO(SpreadsheetInspection inspection,
                     inspect_file(request.input_path, request.sheet, &cancel_flag));
    std::size_t column_index = 0;
    {
        const std::vector<std::string_view> columns(inspection.columns.begin(), inspection.columns.end());
        const auto found = find_column(columns, request.column);
        if (!found) return unexpected(PipelineError::column_not_found(request.column));
        column_index = *found;
    }
    // Replacing the input would destroy it before its second reading.
    if (names_same_file(request.input_path, request.output_path)) {
        return unexpected(PipelineError::output_is_input());
    }

    // Written under a fresh name and moved onto the output path at the end, so that a cancelled run
    // leaves whatever was there untouched and a reader of that file is never cut short.
    CORVANE_TRY_INTO(StagedFile staged,
                     StagedFile::create(request.output_path).transform_error(from_io_error));
    CsvWriter writer = new_csv_writer(staged.take_file());
    // A failure after this point leaves what was written at the output path.
    const auto left_in_place = [&](PipelineError error) -> Result<ProcessSummary> {
        writer.close();
        (void)staged.keep();
        return unexpected(std::move(error));
    };

    if (request.remove_other_columns) {
        const std::string_view header = request.column;
        if (auto written = writer.write_csv_record(RowTexts(&header, 1)); !written) {
            return left_in_place(from_csv_error(std::move(written).error()));
        }
    } else {
        const std::vector<std::string_view> header(inspection.columns.begin(), inspection.columns.end());
        if (auto written = writer.write_csv_record(header); !written) {
            return left_in_place(from_csv_error(std::move(written).error()));
        }
    }

    ProcessContext context{
        .cancel_flag = cancel_flag,
        .column_index = column_index,
        .request = request,
        .writer = writer,
        .headers = std::move(inspection.columns),
        .total = inspection.row_count,
        .sink = sink,
    };
    auto read = for_each_data_row(
        request.input_path, request.sheet,
        [&context](RowTexts headers, const DataRow& row) { return process_row(context, headers, row); },
        &cancel_flag);
    // A cancel noticed while the workbook loaded ends the run as one noticed at a row does.
    if (!read && read.error().kind == PipelineError::Kind::ProcessingCancelled) {
        context.cancelled = true;
    } else if (!read) {
        return left_in_place(std::move(read).error());
    }

    if (auto flushed = writer.flush_csv_writer(); !flushed)
        return left_in_place(from_io_error(flushed.error()));
    if (context.cancelled) {
        // A failed deletion is ignored.
        staged.discard();
        writer.close();
        return unexpected(PipelineError::processing_cancelled());
    }

    writer.close();
    CORVANE_TRY(staged.keep().transform_error(from_io_error));
    ProcessSummary summary;
    summary.total_rows = context.processed;
    summary.hashed = context.hashed;
    summary.blank = context.blank;
    summary.invalid = context.invalid;
    summary.output_path = request.output_path;
    summary.output_file_name = output_file_name(request.output_path);
    summary.cancelled = false;
    return summary;
}

void discard_unfinished_runs() {
    discard_staged_files();
}

}  // namespace corvane
