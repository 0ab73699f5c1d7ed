#include <fmt/format.h>

#include <base/utf8.hpp>
#include <formats/foreign/file_name.hpp>
#include <formats/plist.hpp>

#include "foreign/numbers.hpp"

namespace vm::engine::preset_luminar {

std::optional<double> Plist::num() const {
    if (kind != Kind::Number) return std::nullopt;
    return number;
}

const Plist* Plist::get(std::string_view key) const {
    if (kind != Kind::Dict) return nullptr;
    for (const auto& [k, v] : dict) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

constexpr std::string_view kBinaryMagic = "bplist";
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateLo = 0xD800;
constexpr char32_t kSurrogateHi = 0xDFFF;

using Result = base::expected<Plist, std::string>;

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
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

// A numeric character reference's digits: an optional "+" and at least one digit of the base.
std::optional<char32_t> reference_code(std::string_view digits, unsigned base) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : digits) {
        unsigned d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (d >= base) return std::nullopt;
        v = v * base + d;
        if (v > kMaxCodePoint) return std::nullopt;
    }
    const auto c = static_cast<char32_t>(v);
    if (c >= kSurrogateLo && c <= kSurrogateHi) return std::nullopt;
    return c;
}

std::optional<std::string> entity_text(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    std::optional<char32_t> code;
    if (name.starts_with("#x") || name.starts_with("#X"))
        code = reference_code(name.substr(2), 16);
    else if (name.starts_with("#"))
        code = reference_code(name.substr(1), 10);
    if (!code) return std::nullopt;
    std::string out;
    base::append_utf8(out, *code);
    return out;
}

std::string decode_references(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto amp = raw.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(raw.substr(i, amp - i));
        const auto semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) {
            i = amp;
            break;
        }
        if (const auto t = entity_text(raw.substr(amp + 1, semi - amp - 1))) {
            out.append(*t);
            i = semi + 1;
        } else {
            out.push_back('&');
            i = amp + 1;
        }
    }
    out.append(raw.substr(std::min(i, raw.size())));
    return out;
}

class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result value() {
        if (depth_ >= kPlistMaxDepth) return fail("nested too deeply");
        ++depth_;
        Result out = value_inner();
        --depth_;
        return out;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;

    base::unexpected<std::string> fail(std::string_view message) const {
        return base::unexpected(fmt::format("property list: {} at byte {}", message, pos_));
    }

    void skip_until_after(std::string_view terminator) {
        const auto end = s_.find(terminator, pos_);
        pos_ = end == std::string_view::npos ? s_.size() : end + terminator.size();
    }

    void skip() {
        while (true) {
            while (pos_ < s_.size()) {
                const auto [c, n] = decode_at(s_, pos_);
                if (!base::is_white_space(c)) break;
                pos_ += n;
            }
            if (s_.size() - pos_ < 2) return;
            const auto rest = s_.substr(pos_);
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
        pos_ = close + 1;
        Tag t;
        t.closing = inside.starts_with('/');
        t.self_closing = inside.ends_with('/');
        while (inside.starts_with('/')) inside.remove_prefix(1);
        while (inside.ends_with('/')) inside.remove_suffix(1);
        inside = base::trim_start(inside);
        std::size_t n = 0;
        while (n < inside.size()) {
            const auto [c, len] = decode_at(inside, n);
            if (base::is_white_space(c)) break;
            n += len;
        }
        t.name = inside.substr(0, n);
        return t;
    }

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

    base::expected<std::string, std::string> text(std::string_view name) {
        const std::string close = fmt::format("</{}>", name);
        const auto end = s_.find(close, pos_);
        if (end == std::string_view::npos) return fail(fmt::format("missing {}", close));
        const auto raw = s_.substr(pos_, end - pos_);
        pos_ = end + close.size();
        return decode_references(raw);
    }

    Result value_inner() {
        auto t = tag();
        if (!t) return base::unexpected(std::move(t.error()));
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
        if (name == "dict") {
            if (t->self_closing) return out;
            while (!peek_close("dict")) {
                auto k = tag();
                if (!k) return base::unexpected(std::move(k.error()));
                if (k->name != "key" || k->closing) return fail("expected <key>");
                std::string key;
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
            const auto trimmed = base::trim(body);
            const auto v = foreign::parse_f64(trimmed);
            if (!v) return base::unexpected(fmt::format("property list: bad number \"{}\"", trimmed));
            out.kind = Plist::Kind::Number;
            out.number = *v;
            return out;
        }
        if (name == "true" || name == "false" || name == "data") {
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
    const std::string text = foreign::text_without_boms(bytes);
    return Parser(text).value();
}

}  // namespace vm::engine::preset_luminar
