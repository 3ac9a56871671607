#pragma once
// Test helpers: the event stream of one XML parse written out as text, so that the streams of the
// two parsers can be compared. Adjacent texts are joined: either parser may cut a run of text
// anywhere (expat at entities and line ends, ours at chunk boundaries too).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "workbook/xml_expat.hpp"
#include "workbook/xml_fast.hpp"

namespace corvane::testing {

class XmlEventRecorder final : public wb::XmlHandler {
public:
    std::vector<std::string> events;

    void on_start(const wb::XmlName& name, const wb::XmlAttributes& attributes) override {
        std::string e = "<" + text_of(name);
        for (const auto& a : attributes.items()) {
            e += " " + text_of(a.name) + "=" + std::to_string(a.value.size()) + ":" + std::string(a.value);
        }
        events.push_back(e + ">");
    }
    void on_end(const wb::XmlName& name) override { events.push_back("</" + text_of(name) + ">"); }
    void on_text(std::string_view s) override {
        if (s.empty()) return;
        if (!events.empty() && events.back().starts_with("T")) {
            events.back().append(s);
        } else {
            events.push_back("T" + std::string(s));
        }
    }

private:
    static std::string text_of(const wb::XmlName& n) {
        return std::to_string(n.ns) + ":" + std::string(n.local);
    }
};

enum class XmlVerdict { Accepted, Refused, Rejected };

struct XmlOutcome {
    XmlVerdict verdict = XmlVerdict::Accepted;
    std::vector<std::string> events;
    std::string detail;  // expat's error, or the fast parser's reason for handing the document back
};

// The document cut into pieces: at `cuts` (offsets, ascending), or every `chunk` bytes (0: whole).
inline std::vector<std::string_view> xml_pieces(std::string_view doc, std::size_t chunk) {
    std::vector<std::string_view> pieces;
    if (chunk == 0) chunk = doc.size() + 1;
    for (std::size_t i = 0; i < doc.size(); i += chunk) pieces.push_back(doc.substr(i, chunk));
    return pieces;
}

// Feeds the pieces to a parser of type P (XmlParser or FastXmlParser) with a fresh recorder.
template <class P>
XmlOutcome parse_pieces(std::span<const std::string_view> pieces,
                        std::span<const wb::XmlNamespace> namespaces) {
    XmlOutcome out;
    XmlEventRecorder recorder;
    P parser(namespaces, recorder);
    bool ok = true;
    for (auto piece : pieces) {
        if (!(ok = parser.feed(piece, false))) break;
    }
    if (ok) ok = parser.feed({}, true);
    out.events = std::move(recorder.events);
    if constexpr (std::is_same_v<P, wb::FastXmlParser>) {
        if (parser.refused()) {
            out.verdict = XmlVerdict::Refused;
            out.detail = parser.refusal();
        }
    } else if (!ok) {
        out.verdict = XmlVerdict::Rejected;
        out.detail = parser.error();
    }
    return out;
}

inline XmlOutcome parse_with_expat(std::span<const std::string_view> pieces,
                                   std::span<const wb::XmlNamespace> namespaces) {
    return parse_pieces<wb::XmlParser>(pieces, namespaces);
}

inline XmlOutcome parse_fast(std::span<const std::string_view> pieces,
                             std::span<const wb::XmlNamespace> namespaces) {
    return parse_pieces<wb::FastXmlParser>(pieces, namespaces);
}

// Whether `part` is where `whole` began: equal events, the last text possibly cut short.
inline bool xml_events_begin(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
    if (part.size() > whole.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == whole[i]) continue;
        const bool last_text = i + 1 == part.size() && part[i].starts_with("T") && whole[i].starts_with("T");
        if (!last_text || !whole[i].starts_with(part[i])) return false;
    }
    return true;
}

}  // namespace corvane::testing
