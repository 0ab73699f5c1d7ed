/*
 * Reads the JSON that describes models and turns parts of it into display text. The lookups treat
 * a missing key and a value of the wrong type alike, answering with nothing, false or an empty
 * container, so callers can chain them without checks. The rest formats sizes, tidies error texts
 * into sentences, and builds the info object for a known model's download.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <cmath>
#include <ui/kit/i18n.hpp>
#include <ui/kit/reasons.hpp>
#include <ui/panels/models/info.hpp>

namespace vm::ui::panels::model_info {
namespace {

constexpr std::uint64_t kMega = 1'000'000;
constexpr std::uint64_t kKilo = 1'000;
constexpr std::uint64_t kWholeMegabytesFrom = 10'000'000;

// The upper-case form of one character: ASCII and Latin-1 letters (ß becomes "SS", ÿ becomes Ÿ);
// other characters are kept.
std::string upper_first(std::string_view s) {
    if (s.empty()) return {};
    const auto byte = static_cast<unsigned char>(s[0]);
    if (byte < 0x80) {
        std::string out(s);
        if (byte >= 'a' && byte <= 'z') out[0] = static_cast<char>(byte - ('a' - 'A'));
        return out;
    }
    constexpr unsigned char kLatin1Lead = 0xC3;
    if (byte == kLatin1Lead && s.size() >= 2) {
        // The lead byte 0xC3 covers U+00C0 to U+00FF, and the second byte adds the low six bits.
        // For é, 0xA9 gives 0x29 and so U+00E9; 0x20 less is É.
        const char32_t c = 0xC0 + (static_cast<unsigned char>(s[1]) & 0x3F);
        std::string out;
        if (c == U'\u00DF') {
            out = "SS";
        } else if (c == U'\u00FF') {
            // The capital of ÿ lies outside Latin-1, so the step of 0x20 does not reach it.
            base::append_utf8(out, U'\u0178');
        } else if (c >= U'\u00E0' && c <= U'\u00FE' && c != U'\u00F7') {
            base::append_utf8(out, c - 0x20);
        } else {
            return std::string(s);
        }
        // Skips the two bytes of the letter just replaced.
        out.append(s.substr(2));
        return out;
    }
    return std::string(s);
}

}  // namespace

const json::Value* member(const json::Value& v, std::string_view key) {
    return v.find(key);
}

std::optional<std::string> text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
}

// Only a number held as unsigned 64-bit counts; one held in another form gives nothing.
std::optional<std::uint64_t> count(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    if (m == nullptr || m->kind() != json::Kind::U64) return std::nullopt;
    return m->as_u64();
}

bool yes(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_bool() && m->as_bool();
}

// The shared empty object is static, so the returned reference stays valid even when the key is
// missing. A found object belongs to v and must not be used after it.
const json::Value& object(const json::Value& v, std::string_view key) {
    static const json::Value empty = json::Value::object();
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_object() ? *m : empty;
}

const json::Value& array(const json::Value& v, std::string_view key) {
    static const json::Value empty = json::Value::array();
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_array() ? *m : empty;
}

// An unknown size gives an empty text. From 10 MB up it rounds to whole megabytes: 12,600,000
// bytes read 13 MB.
std::string size_text(std::optional<std::uint64_t> bytes, bool translate) {
    if (!bytes) return {};
    const std::uint64_t b = *bytes;
    if (b >= kWholeMegabytesFrom)
        return kit::i18n::format_if(translate, kit::i18n::kMegabytesFormat, (b + kMega / 2) / kMega);
    if (b >= kMega) {
        // One decimal, rounded half away from zero on the exact tenths.
        const std::uint64_t tenths = (b + kMega / 20) / (kMega / 10);
        return kit::i18n::format_if(translate, "{}.{} MB", tenths / 10, tenths % 10);
    }
    // At least 1, so that a file of 400 bytes does not read 0 KB.
    return kit::i18n::format_if(translate, "{} KB", std::max<std::uint64_t>(1, (b + kKilo / 2) / kKilo));
}

// "disk full" becomes "Disk full."; a text that already ends in a full stop, "!" or "?" keeps its
// ending, and a blank one stays empty.
std::string sentence(std::string_view raw) {
    const std::string_view trimmed = base::trim(raw);
    if (trimmed.empty()) return {};
    std::string out = upper_first(trimmed);
    const char last = out.back();
    if (last != '.' && last != '!' && last != '?') out.push_back('.');
    return out;
}

// Fields missing from the entry are stored as null, while the domain is left out when not given.
// The id serves both as the file name and as "download", the key by which models::install
// recognises a download.
json::Value download_info(const json::Value& entry, std::optional<std::string_view> domain) {
    json::Value info = json::Value::object();
    info.set("kind", "known");
    if (domain) info.set("domain", *domain);
    const json::Value* id = entry.find("id");
    const json::Value* size = entry.find("sizeBytes");
    const json::Value* host = entry.find("downloadHost");
    info.set("fileName", id != nullptr ? *id : json::Value());
    info.set("sizeBytes", size != nullptr ? *size : json::Value());
    info.set("model", entry);
    info.set("alreadyInstalled", false);
    info.set("download", id != nullptr ? *id : json::Value());
    info.set("host", host != nullptr ? *host : json::Value());
    info.set("assumptions", json::Value::array());
    info.set("reason", json::Value());
    return info;
}

}  // namespace vm::ui::panels::model_info
