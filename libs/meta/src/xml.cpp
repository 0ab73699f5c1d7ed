/*
 * Cuts a document into a flat stream of events, one for each call of Reader::next(), with names
 * and contents as views into the document rather than copies. A call begins at pos_ and, when it
 * succeeds, leaves pos_ just behind the event. Errors return before pos_ or depth_ change, so a
 * repeated call meets the same error. depth_ only counts open elements; whether an end tag names
 * the right element is left to the caller, as scan_xmp does with its own stack.
 */
#include <fmt/format.h>

#include <meta/xml.hpp>

namespace vm::meta::xml {

namespace {

// An offset past the end of s makes substr throw; a tail shorter than p simply compares unequal.
bool starts_with(std::string_view s, std::size_t at, std::string_view p) {
    return s.substr(at, p.size()) == p;
}

std::string_view trim_xml(std::string_view s) {
    while (!s.empty() && detail::is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && detail::is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

base::expected<Event, std::string> Reader::next() {
    const std::size_t n = doc_.size();
    // The end is reported even while elements are open, so a caller that cares must check that
    // itself.
    if (pos_ >= n) return Event{EventKind::Eof, {}, {}, n, n};
    const std::size_t start = pos_;
    if (doc_[start] == '&') {
        // Stopping at another '&' or at '<' keeps a stray ampersand from pairing with a distant
        // ';'. For "&amp;" at byte 0, k ends at 4, the name is "amp" and pos_ becomes 5.
        std::size_t k = start + 1;
        while (k < n && doc_[k] != ';' && doc_[k] != '&' && doc_[k] != '<') ++k;
        if (k >= n || doc_[k] != ';')
            return base::unexpected(fmt::format("unescaped '&' in text at byte {}", start));
        pos_ = k + 1;
        return Event{EventKind::EntityRef, doc_.substr(start + 1, k - start - 1), {}, start, pos_};
    }
    if (doc_[start] != '<') {
        // Text also ends at '&', so one run of content may arrive in pieces: "a&amp;b" gives Text,
        // EntityRef, Text.
        std::size_t k = start;
        while (k < n && doc_[k] != '<' && doc_[k] != '&') ++k;
        pos_ = k;
        return Event{EventKind::Text, {}, doc_.substr(start, k - start), start, k};
    }
    auto delimited = [&](EventKind kind, std::size_t open_len, std::string_view close,
                         const char* what) -> base::expected<Event, std::string> {
        // The search starts behind the opening mark, so the dashes that open a comment cannot also
        // close it.
        std::size_t c = doc_.find(close, start + open_len);
        if (c == std::string_view::npos)
            return base::unexpected(fmt::format("unclosed {} starting at byte {}", what, start));
        pos_ = c + close.size();
        return Event{kind, {}, doc_.substr(start + open_len, c - start - open_len), start, pos_};
    };
    // The byte after '<' tells the markup apart; start tags, the most common, come last.
    const char second = start + 1 < n ? doc_[start + 1] : '\0';
    if (second == '!' && starts_with(doc_, start, "<!--"))
        return delimited(EventKind::Comment, 4, "-->", "comment");
    if (second == '!' && starts_with(doc_, start, "<![CDATA["))
        return delimited(EventKind::CData, 9, "]]>", "CDATA section");
    if (second == '?') {
        auto ev = delimited(EventKind::PI, 2, "?>", "processing instruction");
        // Only the exact target "xml" makes a declaration; "xml-stylesheet" and "xpacket" stay
        // processing instructions.
        if (ev && ev->content.size() >= 3 && ev->content.substr(0, 3) == "xml" &&
            (ev->content.size() == 3 || detail::is_xml_space(ev->content[3])))
            ev->kind = EventKind::Decl;
        return ev;
    }
    if (second == '!') {
        // DOCTYPE (with an optional internal subset in brackets) or another declaration.
        int brackets = 0;
        // A '>' ends the declaration only outside quotes and brackets, so the entity declarations
        // of an internal subset do not cut it short.
        char quote = 0;
        for (std::size_t k = start + 2; k < n; ++k) {
            char c = doc_[k];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                if (brackets > 0) --brackets;
            } else if (c == '>' && brackets == 0) {
                pos_ = k + 1;
                return Event{EventKind::DocType, {}, doc_.substr(start + 2, k - start - 2), start, pos_};
            }
        }
        return base::unexpected(fmt::format("unclosed declaration starting at byte {}", start));
    }
    if (second == '/') {
        std::size_t c = doc_.find('>', start + 2);
        if (c == std::string_view::npos)
            return base::unexpected(fmt::format("unclosed end tag starting at byte {}", start));
        // Space after the name is allowed before '>', and must go for the name to equal that of
        // the start tag.
        std::string_view name = trim_xml(doc_.substr(start + 2, c - start - 2));
        if (depth_ == 0)
            return base::unexpected(
                fmt::format("end tag </{}> at byte {} without an open element", name, start));
        --depth_;
        pos_ = c + 1;
        return Event{EventKind::End, name, {}, start, pos_};
    }
    // Start or empty-element tag: find '>' outside quoted attribute values.
    char quote = 0;
    std::size_t k = start + 1;
    // A quoted value may hold '>', as in b="x>y", so a plain search for it would cut the tag
    // there.
    for (; k < n; ++k) {
        char c = doc_[k];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (k >= n) return base::unexpected(fmt::format("unclosed tag starting at byte {}", start));
    std::string_view inner = doc_.substr(start + 1, k - start - 1);
    // The slash goes before the name is measured; otherwise an empty element a without attributes
    // would be named "a/".
    bool empty = !inner.empty() && inner.back() == '/';
    if (empty) inner.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < inner.size() && !detail::is_xml_space(inner[name_end])) ++name_end;
    std::string_view name = inner.substr(0, name_end);
    if (name.empty()) return base::unexpected(fmt::format("tag without a name at byte {}", start));
    pos_ = k + 1;
    // An empty element gets no End event, so counting it would leave depth_ one too high.
    if (!empty) ++depth_;
    return Event{empty ? EventKind::Empty : EventKind::Start, name, inner.substr(name_end), start, pos_};
}

}  // namespace vm::meta::xml
