/*
 * Parses XML property lists into a tree of Plist nodes in one forward pass. parse_plist turns away
 * the binary form and hands the text to Parser, where value reads one element and recurses for the
 * contents of dicts and arrays. The parsing methods share the cursor pos_ and leave it just behind
 * what they consumed, so their order of calls matters. The reader is lenient in places: attributes
 * are ignored, and whatever follows the outermost value is not looked at.
 */
#include <fmt/format.h>

#include <base/depth_cap.hpp>
#include <base/utf8.hpp>
#include <base/xml_reference.hpp>
#include <formats/foreign/file_name.hpp>
#include <formats/plist.hpp>

#include "foreign/numbers.hpp"

namespace vm::formats::preset_luminar {

std::optional<double> Plist::num() const {
    if (kind != Kind::Number) return std::nullopt;
    return number;
}

const Plist* Plist::get(std::string_view key) const {
    if (kind != Kind::Dict) return nullptr;
    // Returns the first match. The parser keeps duplicate keys in file order, so the earliest one
    // wins. The pointer refers into this node and must not outlive it.
    for (const auto& [k, v] : dict) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

constexpr std::string_view kBinaryMagic = "bplist";

using Result = base::expected<Plist, std::string>;

// The name is a view into the parsed text, not a copy.
struct Tag {
    std::string_view name;
    bool closing = false;
    bool self_closing = false;
};

// The code point of a UTF-8 sequence at `i` of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F,
    // which leaves 2; adding six bits from each of the next two bytes gives 0x82 and then 0x20AC.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Nested elements must come back through here rather than through value_inner, since this is
    // where depth is counted. An outer plist element takes up one level itself.
    Result value() {
        return depth_.nest([&] { return value_inner(); }, [&] { return fail("nested too deeply"); });
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    base::DepthCap depth_{kPlistMaxDepth};

    base::unexpected<std::string> fail(std::string_view message) const {
        return base::unexpected(fmt::format("property list: {} at byte {}", message, pos_));
    }

    void skip_until_after(std::string_view terminator) {
        const auto end = s_.find(terminator, pos_);
        // Without a terminator the cursor goes to the end of the text, which also ends the loop in
        // skip.
        pos_ = end == std::string_view::npos ? s_.size() : end + terminator.size();
    }

    // Moves past white space, processing instructions, comments and declarations in any mix,
    // repeating until none of them is next.
    void skip() {
        while (true) {
            while (pos_ < s_.size()) {
                const auto [c, n] = decode_at(s_, pos_);
                if (!base::is_white_space(c)) break;
                pos_ += n;
            }
            if (s_.size() - pos_ < 2) return;
            const auto rest = s_.substr(pos_);
            // The comment test has to come before the plain "<!" test: a comment may contain '>',
            // and the shorter rule would stop there, in the middle of it.
            if (rest.starts_with("<?")) {
                skip_until_after("?>");
            } else if (rest.size() >= 4 && rest.starts_with("<!--")) {
                skip_until_after("-->");
            } else if (rest.starts_with("<!")) {
                skip_until_after(">");
            } else {
                return;
            }
        }
    }

    base::expected<Tag, std::string> tag() {
        skip();
        if (pos_ >= s_.size() || s_[pos_] != '<') return fail("expected a tag");
        const auto close = s_.find('>', pos_);
        if (close == std::string_view::npos) return fail("unterminated tag");
        std::string_view inside = s_.substr(pos_ + 1, close - pos_ - 1);
        // The cursor passes the tag before the caller judges it, so an error about an unexpected
        // tag reports the byte just after it.
        pos_ = close + 1;
        Tag t;
        // Both flags must be read before the slashes are stripped below. For "<array/>" the inside
        // is "array/", which sets self_closing and leaves the name "array".
        t.closing = inside.starts_with('/');
        t.self_closing = inside.ends_with('/');
        while (inside.starts_with('/')) inside.remove_prefix(1);
        while (inside.ends_with('/')) inside.remove_suffix(1);
        inside = base::trim_start(inside);
        // The name ends at the first white space, so a tag like <plist version="1.0"> is named
        // "plist" and its attributes are dropped.
        std::size_t n = 0;
        while (n < inside.size()) {
            const auto [c, len] = decode_at(inside, n);
            if (base::is_white_space(c)) break;
            n += len;
        }
        t.name = inside.substr(0, n);
        return t;
    }

    // Consumes the closing tag only on a match; otherwise just the skipped space and comments are
    // gone, and the caller can read the next element. The 3 counts "</" and ">", so "dict" needs 7
    // bytes.
    bool peek_close(std::string_view name) {
        skip();
        const auto rest = s_.substr(pos_);
        if (rest.size() >= name.size() + 3 && rest.starts_with("</") && rest.substr(2, name.size()) == name &&
            rest[name.size() + 2] == '>') {
            pos_ += name.size() + 3;
            return true;
        }
        return false;
    }

    // Takes the raw text up to the first matching closing tag, so tags inside it are not parsed.
    // References are resolved only after the cut; an escaped "&lt;/string&gt;" therefore stays
    // part of the body instead of ending it.
    base::expected<std::string, std::string> text(std::string_view name) {
        const std::string close = fmt::format("</{}>", name);
        const auto end = s_.find(close, pos_);
        if (end == std::string_view::npos) return fail(fmt::format("missing {}", close));
        const auto raw = s_.substr(pos_, end - pos_);
        pos_ = end + close.size();
        return base::resolve_xml_references(raw);
    }

    Result value_inner() {
        auto t = tag();
        if (!t) return base::unexpected(std::move(t.error()));
        // This also catches a key without a value: after <key>a</key> a </dict> is reported as
        // unexpected.
        if (t->closing) return fail(fmt::format("unexpected </{}>", t->name));
        const auto name = t->name;
        Plist out;
        if (name == "plist") {
            if (t->self_closing) return out;
            auto v = value();
            if (!v) return v;
            (void)peek_close("plist");  // a missing closing tag is not an error
            return v;
        }
        // This branch does not set out.kind; it relies on the kind a fresh Plist starts with.
        if (name == "dict") {
            if (t->self_closing) return out;
            // Each round reads one key and one value. If the input ends before </dict>, tag fails
            // and the loop ends with an error instead of running on.
            while (!peek_close("dict")) {
                auto k = tag();
                if (!k) return base::unexpected(std::move(k.error()));
                if (k->name != "key" || k->closing) return fail("expected <key>");
                std::string key;
                // A self-closing <key/> stands for the empty key.
                if (!k->self_closing) {
                    auto kt = text("key");
                    if (!kt) return base::unexpected(std::move(kt.error()));
                    key = std::move(*kt);
                }
                auto v = value();
                if (!v) return v;
                out.dict.push_back({std::move(key), std::move(*v)});
            }
            return out;
        }
        if (name == "array") {
            out.kind = Plist::Kind::Array;
            if (t->self_closing) return out;
            while (!peek_close("array")) {
                auto v = value();
                if (!v) return v;
                out.array.push_back(std::move(*v));
            }
            return out;
        }
        // Dates are kept as their text, without being checked or converted.
        if (name == "string" || name == "date") {
            out.kind = Plist::Kind::Text;
            if (t->self_closing) return out;
            auto body = text(name);
            if (!body) return base::unexpected(std::move(body.error()));
            out.text = std::move(*body);
            return out;
        }
        if (name == "real" || name == "integer") {
            std::string body;
            if (!t->self_closing) {
                auto b = text(name);
                if (!b) return base::unexpected(std::move(b.error()));
                body = std::move(*b);
            }
            // White space around the digits is allowed. Integers and reals share one
            // floating-point field, so an integer beyond 2^53 may lose its last digits.
            const auto trimmed = base::trim(body);
            const auto v = foreign::parse_f64(trimmed);
            if (!v) return base::unexpected(fmt::format("property list: bad number \"{}\"", trimmed));
            out.kind = Plist::Kind::Number;
            out.number = *v;
            return out;
        }
        if (name == "true" || name == "false" || name == "data") {
            // The body is read only to move the cursor past the closing tag. For data, the node
            // records the kind and drops the content.
            if (!t->self_closing) {
                auto b = text(name);
                if (!b) return base::unexpected(std::move(b.error()));
            }
            if (name == "data") {
                out.kind = Plist::Kind::Data;
            } else {
                out.kind = Plist::Kind::Bool;
                out.flag = name == "true";
            }
            return out;
        }
        return fail(fmt::format("unknown element <{}>", name));
    }
};

}  // namespace

base::expected<Plist, std::string> parse_plist(std::span<const std::uint8_t> bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (raw.starts_with(kBinaryMagic))
        return base::unexpected(std::string("binary property lists are not supported"));
    // The parser holds only a view, so this string has to be a named local that lives until value
    // returns.
    const std::string text = foreign::text_without_boms(bytes);
    return Parser(text).value();
}

}  // namespace vm::formats::preset_luminar
