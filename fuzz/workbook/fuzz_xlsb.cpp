// The .xlsb reader's record parsing on arbitrary bytes. The input is split at each "\n--part--\n"
// into the workbook part, the shared strings, the styles and the parts of two sheets, which a fixed
// set of relationships ties together; the zip layer has fuzz targets of its own.
// Seeds: the parts of the corpus's .xlsb files joined the same way.

#include <cstdint>
#include <map>
#include <string>

#include "fuzz_biff_checks.hpp"
#include "workbook/formats.hpp"
#include "workbook/package.hpp"

namespace {

using corvane::Ok;
using corvane::WorkbookError;
using corvane::WorkbookErrorKind;
using corvane::WorkbookResult;

class Parts final : public corvane::wb::PartSource {
public:
    explicit Parts(std::map<std::string, std::string, std::less<>> parts) : parts_(std::move(parts)) {}
    bool has(std::string_view name) const override { return parts_.find(name) != parts_.end(); }
    WorkbookResult<std::string> read(std::string_view name, std::uint64_t) const override {
        auto it = parts_.find(name);
        if (it == parts_.end())
            return corvane::unexpected(WorkbookError{WorkbookErrorKind::Damaged, "missing"});
        return it->second;
    }
    WorkbookResult<Ok> stream(std::string_view name,
                              const std::function<bool(std::string_view)>& sink) const override {
        CORVANE_TRY_INTO(const auto data, read(name, 0));
        sink(data);
        return Ok{};
    }

private:
    std::map<std::string, std::string, std::less<>> parts_;
};

const char* const kParts[] = {"xl/workbook.bin", "xl/sharedStrings.bin", "xl/styles.bin",
                              "xl/worksheets/sheet1.bin", "xl/worksheets/sheet2.bin"};

const std::string kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "worksheet\" Target=\"worksheets/sheet1.bin\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "worksheet\" Target=\"worksheets/sheet2.bin\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "sharedStrings\" Target=\"sharedStrings.bin\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "styles\" Target=\"styles.bin\"/></Relationships>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string, std::less<>> parts;
    parts["xl/_rels/workbook.bin.rels"] = kRels;
    constexpr std::string_view kCut = "\n--part--\n";
    for (const char* name : kParts) {
        const std::size_t cut = in.find(kCut);
        parts[name] = std::string(in.substr(0, cut));
        if (cut == std::string_view::npos) break;
        in.remove_prefix(cut + kCut.size());
    }
    corvane::fuzzing::check_workbook(corvane::wb::open_xlsb_parts(std::make_unique<Parts>(std::move(parts))),
                                     "Xlsb error: ");
    return 0;
}
