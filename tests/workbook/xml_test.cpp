#include "workbook/xml.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workbook/workbook.hpp"
#include "workbook/xml_fast.hpp"
#include "workbook/xml_recorder.hpp"
#include "workbook/zip.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane::wb {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_zip;
using corvane::testing::XmlEventRecorder;

constexpr XmlNamespace kTable[] = {
    {"urn:a", 1},
    {"urn:a:long", 2},
    {"urn:b", 3},
};

// Records each element as "<ns>:<local>" and the attributes asked for as "<ns>:<local>=<value>".
class Recorder final : public XmlHandler {
public:
    std::vector<std::string> seen;
    void on_start(const XmlName& name, const XmlAttributes& a) override {
        seen.push_back(std::to_string(name.ns) + ":" + std::string(name.local));
        for (int ns : {kNoNamespace, 1, 2, 3}) {
            if (auto v = a.find(ns, "k")) seen.push_back("  " + std::to_string(ns) + ":k=" + std::string(*v));
        }
    }
    void on_end(const XmlName& name) override {
        seen.push_back("/" + std::to_string(name.ns) + ":" + std::string(name.local));
    }
    void on_text(std::string_view) override {}
};

// What both parsers make of the document; they must agree.
std::vector<std::string> parse(const std::string& doc) {
    Recorder expat;
    XmlParser parser(kTable, expat);
    EXPECT_TRUE(parser.feed(doc, true)) << parser.error();
    Recorder fast;
    FastXmlParser fast_parser(kTable, fast);
    EXPECT_TRUE(fast_parser.feed(doc, true)) << fast_parser.refusal();
    EXPECT_EQ(fast.seen, expat.seen) << doc;
    return expat.seen;
}

// A URI that merely begins with one from the table, or that the table's URIs begin with, is not
// that namespace.
TEST(XmlTest, NamespacesMatchWholeUrisOnly) {
    const auto seen = parse(
        "<r xmlns='urn:a' xmlns:p='urn:a:long' xmlns:q='urn:ab' xmlns:s='urn:'>"
        "<p:x/><q:y/><s:z/><plain xmlns=''/></r>");
    const std::vector<std::string> want = {"1:r",  "2:x",   "/2:x",    "-1:y",     "/-1:y",
                                           "-1:z", "/-1:z", "0:plain", "/0:plain", "/1:r"};
    EXPECT_EQ(seen, want);
}

TEST(XmlTest, AttributesAreFoundByNamespaceAndWholeName) {
    const auto seen = parse(
        "<r xmlns:a='urn:a' xmlns:b='urn:b' xmlns:u='urn:other'>"
        "<e kk='no' a:k='in-a' k='plain'/>"
        "<e b:k='in-b' u:k='unknown' ke='no'/>"
        "<e k='' /></r>");
    const std::vector<std::string> want = {"0:r",        "0:e",  "  0:k=plain", "  1:k=in-a", "/0:e", "0:e",
                                           "  3:k=in-b", "/0:e", "0:e",         "  0:k=",     "/0:e", "/0:r"};
    EXPECT_EQ(seen, want);
}

// Ends the parse at the element named "stop": with abort() or finish_early().
class Stopper final : public XmlHandler {
public:
    enum class How { Abort, Finish, AbortInText };
    explicit Stopper(How how) : how_(how) {}
    std::vector<std::string> seen;
    void on_start(const XmlName& name, const XmlAttributes&) override {
        seen.push_back(std::string(name.local));
        if (name.local != "stop") return;
        if (how_ == How::Abort) abort("stopped at <stop>");
        if (how_ == How::Finish) finish_early();
    }
    void on_end(const XmlName& name) override { seen.push_back("/" + std::string(name.local)); }
    void on_text(std::string_view s) override {
        seen.push_back("T" + std::string(s));
        if (how_ == How::AbortInText && s.find('!') != std::string_view::npos) abort("stopped at text");
    }

private:
    How how_;
};

// A handler's abort() and finish_early() end the parse the same way on both paths, also before a
// malformation further on that would make the fast parser hand the part back.
TEST(XmlTest, AHandlerEndsTheParseAlikeOnBothPaths) {
    struct Case {
        const char* doc;
        Stopper::How how;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"<r><a/><stop/><b/></r>", Stopper::How::Abort, false, "stopped at <stop>"},
        {"<r><a/><stop/><b/></r>", Stopper::How::Finish, true, ""},
        {"<r><a/><stop>&bogus;</stop></r>", Stopper::How::Abort, false, "stopped at <stop>"},
        {"<r><stop/><\xC3\xBC/></r>", Stopper::How::Finish, true, ""},
        {"<r><stop/><b>", Stopper::How::Finish, true, ""},
        {"<r>ab!<x/>&bogus;</r>", Stopper::How::AbortInText, false, "stopped at text"},
        {"<r><a/><b/></r>", Stopper::How::Abort, true, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file("part.zip");
        ASSERT_TRUE(write_zip(path, {{"p.xml", c.doc}}));
        auto zip = ZipArchive::open(path);
        ASSERT_TRUE(zip) << zip.error();

        Stopper alone(c.how);
        const auto reference = parse_zip_entry_expat(**zip, "p.xml", kTable, alone);
        std::vector<std::unique_ptr<Stopper>> made;
        const auto both = detail::parse_zip_entry(**zip, "p.xml", kTable, [&]() -> XmlHandler& {
            made.push_back(std::make_unique<Stopper>(c.how));
            return *made.back();
        });
        EXPECT_EQ(reference.has_value(), c.ok) << c.doc;
        EXPECT_EQ(both.has_value(), c.ok) << c.doc;
        if (!c.ok && !both) {
            EXPECT_EQ(both.error().text, c.error) << c.doc;
        }
        if (!c.ok && !reference) {
            EXPECT_EQ(reference.error().text, c.error) << c.doc;
        }
        EXPECT_EQ(made.size(), 1u) << c.doc << ": a handler's own end is final";
        EXPECT_EQ(made.back()->seen, alone.seen) << c.doc;
    }
}

// Keeps what it sees in itself, as a reader's handler does, and says how much each attempt saw.
class Gatherer final : public XmlHandler {
public:
    explicit Gatherer(std::vector<std::size_t>* attempts) : attempts_(attempts) {}
    ~Gatherer() override { attempts_->push_back(seen.size()); }
    Gatherer(const Gatherer&) = delete;
    Gatherer& operator=(const Gatherer&) = delete;

    std::vector<std::string> seen;
    void on_start(const XmlName& name, const XmlAttributes&) override {
        seen.push_back(std::string(name.local));
        if (name.local == "stop") abort(WorkbookError{WorkbookErrorKind::Limit, "stopped at <stop>"});
    }
    void on_end(const XmlName& name) override { seen.push_back("/" + std::string(name.local)); }
    void on_text(std::string_view s) override { seen.push_back("T" + std::string(s)); }

private:
    std::vector<std::size_t>* attempts_;
};

// A part that the fast parser hands back half-way: the handler left in the caller's slot is the one
// expat fed from the start, so it holds just what expat alone gives, on success and on failure alike;
// and a failure keeps its kind on either path.
TEST(XmlTest, APartHandedBackHalfWayEndsWithExpatsResultsAndKind) {
    struct Case {
        const char* doc;
        std::size_t attempts;   // 2: handed back
        std::size_t first_saw;  // events that the first attempt's handler got
        WorkbookErrorKind kind;
        const char* error;  // empty: parsed
    };
    const Case cases[] = {
        {"<r><a>x</a><b/><\xC3\xBC/><c/></r>", 2, 6, {}, ""},
        {"<r><a>x</a><b/>&bogus;<c/></r>", 2, 6, WorkbookErrorKind::Damaged,
         "malformed XML in p.xml: undefined entity at line 1"},
        {"<r><a/><b></r>", 2, 4, WorkbookErrorKind::Damaged,
         "malformed XML in p.xml: mismatched tag at line 1"},
        {"<!DOCTYPE r><r/>", 2, 0, WorkbookErrorKind::Damaged,
         "malformed XML in p.xml: document type declarations are not allowed"},
        {"<r><a/><\xC3\xBC/><stop/><c/></r>", 2, 3, WorkbookErrorKind::Limit, "stopped at <stop>"},
        {"<r><a/><stop/><\xC3\xBC/></r>", 1, 5, WorkbookErrorKind::Limit, "stopped at <stop>"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file("part.zip");
        ASSERT_TRUE(write_zip(path, {{"p.xml", c.doc}}));
        auto zip = ZipArchive::open(path);
        ASSERT_TRUE(zip) << zip.error();

        std::vector<std::size_t> alone_attempts;
        std::vector<std::string> alone_seen;
        Expected<Ok, WorkbookError> reference = Ok{};
        {
            Gatherer alone(&alone_attempts);
            reference = parse_zip_entry_expat(**zip, "p.xml", kTable, alone);
            alone_seen = alone.seen;
        }
        std::vector<std::size_t> attempts;
        {
            std::optional<Gatherer> handler;
            const auto both = parse_zip_entry(**zip, "p.xml", kTable, handler, &attempts);
            ASSERT_TRUE(handler) << c.doc;
            EXPECT_EQ(handler->seen, alone_seen) << c.doc;
            ASSERT_EQ(both.has_value(), *c.error == '\0') << c.doc;
            ASSERT_EQ(reference.has_value(), both.has_value()) << c.doc;
            if (!both) {
                EXPECT_EQ(both.error().text, c.error) << c.doc;
                EXPECT_EQ(both.error().kind, c.kind) << c.doc;
                EXPECT_EQ(reference.error().text, c.error) << c.doc;
                EXPECT_EQ(reference.error().kind, c.kind) << c.doc;
            }
        }
        // The slot's last handler is gone too now.
        ASSERT_EQ(attempts.size(), c.attempts) << c.doc;
        EXPECT_EQ(attempts[0], c.first_saw) << c.doc;
    }
}

// A failure of the zip stream under the parse reaches the caller as the zip layer words it.
TEST(XmlTest, AZipFailureUnderneathPassesThroughAsItIs) {
    TempDir dir;
    const std::string path = dir.file("part.zip");
    ASSERT_TRUE(write_zip(path, {{"p.xml", "<r/>"}}));
    auto zip = ZipArchive::open(path);
    ASSERT_TRUE(zip) << zip.error();
    std::atomic<bool> cancel{true};
    (*zip)->watch(&cancel);
    std::vector<std::size_t> attempts;
    std::optional<Gatherer> handler;
    const auto parsed = parse_zip_entry(**zip, "p.xml", kTable, handler, &attempts);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, "reading zip entry p.xml was cancelled");
}

// A worksheet and a shared-string table that the fast parser hands back late: what it had read
// before is gone, so nothing is counted twice.
TEST(XmlTest, APartHandedBackLateIsReadAfreshIntoFreshResults) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string late = "<x:\xC3\xB1 xmlns:x=\"urn:x\"/>";  // a non-ASCII name: expat's to read
    auto rels = [&](const std::string& items) {
        return "<Relationships xmlns=\"" + pkg + "\">" + items + "</Relationships>";
    };
    auto item = [&](const char* id, const char* type, const char* target) {
        return std::string("<Relationship Id=\"") + id + "\" Type=\"" + rel + "/" + type + "\" Target=\"" +
               target + "\"/>";
    };
    auto book = [&](const std::string& sheet) {
        return std::vector<corvane::testing::ZipEntry>{
            {"_rels/.rels", rels(item("rId1", "officeDocument", "xl/workbook.xml"))},
            {"xl/workbook.xml",
             "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                 "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", rels(item("rId1", "worksheet", "worksheets/sheet1.xml") +
                                                item("rId2", "sharedStrings", "sharedStrings.xml"))},
            {"xl/sharedStrings.xml",
             "<sst xmlns=\"" + main + "\"><si><t>one</t></si><si><t>two</t></si>" + late + "</sst>"},
            {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main + "\"><sheetData>" + sheet +
                                             "</sheetData>" + late + "</worksheet>"},
        };
    };
    TempDir dir;
    const std::string good = dir.file("good.xlsx");
    ASSERT_TRUE(
        write_zip(good, book("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>")));
    auto wb = open_workbook_file(good);
    ASSERT_TRUE(wb) << wb.error().text;
    auto range = read_sheet_range(**wb, "S");
    ASSERT_TRUE(range) << range.error().text;
    EXPECT_EQ(range->stored_cells(), 2u);
    std::vector<WorkbookCell> row;
    range->row(0, row);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].text, "two");
    EXPECT_EQ(row[1].number, 2);

    // A table read twice into one result would hold four strings and take index 2.
    const std::string bad = dir.file("bad.xlsx");
    ASSERT_TRUE(write_zip(bad, book("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>")));
    auto wb2 = open_workbook_file(bad);
    ASSERT_TRUE(wb2) << wb2.error().text;
    auto failed = read_sheet_range(**wb2, "S");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "Xlsx error: shared string index \"2\" is out of range (the table holds 2)");
}

}  // namespace
}  // namespace corvane::wb
