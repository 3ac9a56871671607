#include "workbook/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::wb {
namespace {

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
            if (const char* v = a.find(ns, "k")) seen.push_back("  " + std::to_string(ns) + ":k=" + v);
        }
    }
    void on_end(const XmlName& name) override {
        seen.push_back("/" + std::to_string(name.ns) + ":" + std::string(name.local));
    }
    void on_text(std::string_view) override {}
};

std::vector<std::string> parse(const std::string& doc) {
    Recorder r;
    XmlParser parser(kTable, r);
    EXPECT_TRUE(parser.feed(doc, true)) << parser.error();
    return r.seen;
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

}  // namespace
}  // namespace corvane::wb
