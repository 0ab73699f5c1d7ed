// The small pieces the catalog import shares: column accessors, the XMP packet decoder, the removal
// of the develop-settings sentinel, the cancel check and the import's engine error.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <base/cast.hpp>
#include <base/utf8.hpp>
#include <cmath>
#include <engine/lightroom/catalog.hpp>
#include <engine/session/error.hpp>
#include <formats/lua.hpp>
#include <json/value.hpp>

namespace vm::engine::lightroom_catalog {
namespace {

using base::unexpected;

// The stored packet opens with a four-byte big-endian length; the zlib stream begins right after
// it.
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kInflateChunk = 64 * 1024;

// The text of a UTF-8 decoding failure at `at`: the length of the bad sequence, or "incomplete"
// when the text ends inside a sequence that was valid so far.
std::string utf8_error(std::string_view s, std::size_t at) {
    // Needs `at` inside the text. C0, C1 and F5 to FF can't start a valid sequence, nor can a
    // stray continuation byte, so these get width 0 and are reported as one bad byte.
    const auto b = static_cast<unsigned char>(s[at]);
    const std::size_t width = b >= 0xC2 && b <= 0xDF   ? 2
                              : b >= 0xE0 && b <= 0xEF ? 3
                              : b >= 0xF0 && b <= 0xF4 ? 4
                                                       : 0;
    auto invalid = [&](std::size_t n) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", n, at);
    };
    if (width == 0) return invalid(1);
    for (std::size_t k = 1; k < width; ++k) {
        if (at + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", at);
        const auto c = static_cast<unsigned char>(s[at + k]);
        // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise
        // allow overlong forms, ED the surrogates, and F4 values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1 && b == 0xE0) lo = 0xA0;
        if (k == 1 && b == 0xED) hi = 0x9F;
        if (k == 1 && b == 0xF0) lo = 0x90;
        if (k == 1 && b == 0xF4) hi = 0x8F;
        // The count covers the bytes that were still good, not the failing one: E2 82 41 stops at
        // k = 2 and reports 2 bytes.
        if (c < lo || c > hi) return invalid(k);
    }
    return invalid(1);
}

}  // namespace

// Binary search, so `names` must stay sorted and `cells` must keep the same order as `names`. An
// absent column and an empty cell both give nullptr, so callers can't tell them apart. The pointer
// refers into the row and lasts no longer than it.
const Cell* CatalogRow::find(std::string_view column) const noexcept {
    if (!names) return nullptr;
    const auto it = std::lower_bound(names->begin(), names->end(), column);
    if (it == names->end() || *it != column) return nullptr;
    const auto& cell = cells[static_cast<std::size_t>(it - names->begin())];
    return cell ? &*cell : nullptr;
}

std::string text(const CatalogRow& row, std::string_view column) {
    const Cell* c = row.find(column);
    const auto* s = c ? std::get_if<std::string>(c) : nullptr;
    return s ? *s : std::string();
}

// A missing column, an empty cell, text or a non-finite double all read as 0, which callers take
// as "no parent" or "not set".
std::int64_t number_for_job(const CatalogRow& row, std::string_view column) {
    const Cell* c = row.find(column);
    if (!c) return 0;
    if (const auto* i = std::get_if<std::int64_t>(c)) {
        // Integers go through a double as the catalog's numbers do.
        return base::saturating_cast<std::int64_t>(static_cast<double>(*i));
    }
    if (const auto* d = std::get_if<double>(c))
        return std::isfinite(*d) ? base::saturating_cast<std::int64_t>(*d) : 0;
    return 0;
}

Result<std::string> xmp_packet(std::span<const std::uint8_t> stored) {
    if (stored.size() < kLengthBytes) return unexpected(std::string("truncated XMP header"));
    const std::uint64_t declared = (std::uint64_t{stored[0]} << 24) | (std::uint64_t{stored[1]} << 16) |
                                   (std::uint64_t{stored[2]} << 8) | stored[3];
    // Checked before the reserve below, so a bad header can't ask for a huge allocation. The bytes
    // 00 00 01 00 declare 256.
    if (declared > kMaxXmpBytes) return unexpected(std::string("XMP packet exceeds 16 MiB"));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return unexpected(std::string("invalid compressed XMP"));
    const auto body = stored.subspan(kLengthBytes);
    // zlib's `next_in` is a non-const pointer by default, but inflate only reads through it.
    z.next_in = const_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    std::string out;
    out.reserve(static_cast<std::size_t>(declared));
    int rc = Z_OK;
    char chunk[kInflateChunk];
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof chunk - z.avail_out;
        // The size is tested before the append, so output stays within the limit even when the
        // header declares less than the stream holds. A Z_OK round that yields no bytes counts as
        // failure, which keeps a cut-off stream from looping.
        if ((rc != Z_OK && rc != Z_STREAM_END) || out.size() + got > kMaxXmpBytes ||
            (rc == Z_OK && got == 0)) {
            inflateEnd(&z);
            return unexpected(std::string("invalid compressed XMP"));
        }
        out.append(chunk, got);
    }
    inflateEnd(&z);
    if (out.size() != declared) return unexpected(std::string("XMP packet length mismatch"));
    if (const auto bad = base::utf8_invalid_offset(out)) return unexpected(utf8_error(out, *bad));
    return out;
}

Result<void> ensure_read_active(const std::atomic<bool>& cancel) {
    if (cancel.load(std::memory_order_relaxed)) return unexpected(std::string("Lightroom import cancelled"));
    return {};
}

// Replaces each sentinel number with Nil and returns how many it replaced. Children are handled
// first, so a field whose value has just become Nil is then erased with its key. Items are not
// erased: they stay as Nil, so later items keep their positions.
std::uint64_t strip_lua_sentinels(formats::preset_import::Lua& value) {
    using Kind = formats::preset_import::Lua::Kind;
    if (value.kind == Kind::Number) {
        if (value.number != kSentinel) return 0;
        value = formats::preset_import::Lua{};
        return 1;
    }
    if (value.kind != Kind::Table) return 0;
    std::uint64_t count = 0;
    for (auto& item : value.items) count += strip_lua_sentinels(item);
    for (auto& field : value.fields) count += strip_lua_sentinels(field.value);
    std::erase_if(value.fields,
                  [](const formats::preset_import::LuaField& f) { return f.value.kind == Kind::Nil; });
    return count;
}

// Works from the parent: a sentinel is removed by the array or object holding it, so a bare
// sentinel passed in directly is left alone.
void strip_xmp_sentinels(json::Value& value) {
    auto sentinel = [](const json::Value& v) {
        return (v.kind() == json::Kind::I64 || v.kind() == json::Kind::F64) && v.number_as_f64() == kSentinel;
    };
    if (value.is_array()) {
        auto& items = value.as_array();
        // One sentinel empties the whole array, since the remaining numbers would lose their
        // positions: [1, sentinel, 3] becomes [].
        if (std::any_of(items.begin(), items.end(), sentinel)) {
            items.clear();
            return;
        }
        for (auto& item : items) strip_xmp_sentinels(item);
    } else if (value.is_object()) {
        json::Object& object = value.as_object();
        // Keys are gathered first because erasing during the loop would disturb the members being
        // iterated.
        std::vector<std::string> gone;
        for (const auto& [key, member] : object.members()) {
            if (sentinel(member)) gone.push_back(key);
        }
        for (const auto& key : gone) object.erase(key);
        for (auto& [key, member] : object.members()) strip_xmp_sentinels(member);
    }
}

EngineError error(std::string message) {
    return EngineError::invalid_params("library.importLightroom", std::move(message));
}

}  // namespace vm::engine::lightroom_catalog
