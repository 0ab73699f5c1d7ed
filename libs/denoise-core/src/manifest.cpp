/*
 * Reads a model manifest from bytes and checks it, looks models up in the table of known rows, and
 * writes digests as hex. Control runs from manifest::parse through the size limit and the JSON
 * reader to validate, which stops at the first field that breaks a rule and returns it as a
 * ManifestError. The lookups share one source of rows, detail::test_rows, and treat a null table
 * as an empty one.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <denoise_core/manifest.hpp>
#include <denoise_core/records_json.hpp>
#include <fetch/sha256.hpp>

#include "known_test_rows.hpp"

namespace vm::denoise_core {

namespace {

constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMinUrlBytes = 8;
constexpr std::size_t kMaxUrlBytes = 500;
constexpr std::string_view kHttps = "https://";
constexpr std::size_t kDigestDigits = 64;
constexpr std::uint64_t kMaxModelBytes = 2'147'483'648;
constexpr std::uint32_t kMinTile = 64;
constexpr std::uint32_t kMaxTile = 2048;
constexpr std::uint32_t kTileStep = 16;
constexpr std::uint32_t kMinOverlap = 16;
constexpr float kMinNominal = 0.000001f;
constexpr float kMaxNominal = 1000000000000.0f;
constexpr float kMaxDeviation = 0.5f;
constexpr std::uint8_t kBom[] = {0xef, 0xbb, 0xbf};

// Both ends are inclusive and count characters, not bytes.
struct Limit {
    std::string_view field;
    std::size_t min, max;
};

vm::unexpected<ManifestError> invalid(std::string_view field, std::string reason) {
    return vm::unexpected(ManifestError::invalid(std::string(field), std::move(reason)));
}

// The Unicode scalar values of a well-formed UTF-8 text.
template <class F>
void each_char(std::string_view s, F&& f) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte alone gives the length, so the text must already be well-formed. For e2 82
        // ac n is 3, and the bits 2, 02 and 2c join to U+20AC.
        const std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
        // The second bound keeps a sequence cut off at the end of the text from being read past
        // it.
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        f(c);
        i += n;
    }
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

std::string ManifestError::text() const {
    switch (kind_) {
        case Kind::NotManifest:
            return fmt::format("not a denoise-model manifest: {}", message_);
        case Kind::Invalid:
            return fmt::format("`{}` is not valid: {}", field_, message_);
        case Kind::TooLarge:
            return fmt::format("a manifest may be at most {} bytes", kMaxManifestBytes);
    }
    return message_;
}

namespace licence {

bool valid_id(std::string_view id) {
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The first character has the stricter rule, so an id can't be `..` or begin with a dash. An
    // id is ASCII, so its bytes are its characters.
    if (id.empty() || id.size() > kMaxIdBytes || !lower_or_digit(id.front())) return false;
    return std::all_of(id.begin(), id.end(),
                       [&](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace licence

namespace manifest {

vm::expected<void, ManifestError> text(std::string_view field, std::string_view value, std::size_t min,
                                       std::size_t max) {
    std::size_t count = 0;
    bool control = false;
    // Newlines pass because notices may run over several lines; tabs and carriage returns count as
    // control characters. The length is judged first, so a text that breaks both rules is reported
    // for its length.
    each_char(value, [&](char32_t c) {
        ++count;
        control |= c != U'\n' && is_control(c);
    });
    if (count < min || count > max)
        return invalid(field, fmt::format("must be {} to {} characters", min, max));
    if (control) return invalid(field, "must not contain control characters");
    return {};
}

// An absent address is valid, but one that is present and empty fails the minimum. Unlike text(),
// the length here is in bytes.
vm::expected<void, ManifestError> url(std::string_view field, const std::optional<std::string>& address) {
    if (!address) return {};
    bool bad =
        address->size() < kMinUrlBytes || address->size() > kMaxUrlBytes || !address->starts_with(kHttps);
    // The first test covers the ASCII space and what lies below it; is_white_space adds the
    // Unicode spaces beyond ASCII.
    each_char(*address,
              [&](char32_t c) { bad |= c <= U' ' || is_control(c) || vm::base::is_white_space(c); });
    if (bad) return invalid(field, "must be an https:// address of at most 500 characters");
    return {};
}

// The checks run in a fixed order and the first failure is returned, so a manifest with several
// faults names one field at a time.
vm::expected<void, ManifestError> validate(const DenoiserManifest& m) {
    if (!licence::valid_id(m.id)) {
        return invalid("id",
                       "1 to 64 lowercase letters, digits, `.`, `_` or `-`, starting with a letter or digit");
    }
    const std::pair<Limit, const std::string*> texts[] = {
        {{"name", 1, 80}, &m.name},
        {{"version", 1, 40}, &m.version},
        {{"provenance", 0, 1000}, &m.provenance},
        {{"licence.name", 0, 80}, &m.licence.name},
        {{"licence.notice", 0, 2000}, &m.licence.notice},
    };
    for (const auto& [limit, value] : texts) {
        auto checked = text(limit.field, *value, limit.min, limit.max);
        if (!checked) return checked;
    }
    if (auto u = url("licence.url", m.licence.url); !u) return u;
    if (auto u = url("source", m.source); !u) return u;
    // Uppercase digits are refused because by_sha256 compares digests as plain text, and hex()
    // writes lowercase.
    if (m.sha256 && (m.sha256->size() != kDigestDigits ||
                     !std::all_of(m.sha256->begin(), m.sha256->end(),
                                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))) {
        return invalid("sha256", "must be 64 lowercase hex digits");
    }
    if (m.size_bytes && (*m.size_bytes < 1 || *m.size_bytes > kMaxModelBytes)) {
        return invalid("sizeBytes", fmt::format("must be between 1 and {}", kMaxModelBytes));
    }
    if (m.tile < kMinTile || m.tile > kMaxTile || m.tile % kTileStep != 0) {
        return invalid("tile", "must be a multiple of 16 from 64 to 2048");
    }
    // Widened to 64 bits so that doubling a huge overlap can't wrap round and pass. For a tile of
    // 64 the largest overlap is 30, since 32 · 2 already equals the tile.
    if (m.overlap % 2 != 0 || m.overlap < kMinOverlap || std::uint64_t{m.overlap} * 2 >= m.tile) {
        return invalid("overlap", "must be even, at least 16 and less than half the tile");
    }
    if (const auto* match = std::get_if<gain::MatchMean>(&m.gain)) {
        // NaN compares false with both bounds, so it needs the isfinite test to be refused.
        if (!std::isfinite(match->nominal) || match->nominal < kMinNominal || match->nominal > kMaxNominal) {
            return invalid("gain.nominal", "must be between 0.000001 and 1000000000000");
        }
        if (!std::isfinite(match->max_deviation) || match->max_deviation < 0.0f ||
            match->max_deviation > kMaxDeviation) {
            return invalid("gain.maxDeviation", "must be between 0 and 0.5");
        }
    }
    return {};
}

// The size limit comes before any parsing and counts the byte order mark too. A reader failure
// becomes NotManifest, while a readable manifest that breaks a rule becomes the error from
// validate.
vm::expected<DenoiserManifest, ManifestError> parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxManifestBytes) return vm::unexpected(ManifestError::too_large());
    if (bytes.size() >= sizeof kBom && std::equal(std::begin(kBom), std::end(kBom), bytes.begin())) {
        // The mark is dropped here so that the JSON reader sees the text from its first real
        // character.
        bytes = bytes.subspan(sizeof kBom);
    }
    auto m = read_manifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!m) return vm::unexpected(ManifestError::not_manifest(m.error().to_string()));
    if (auto checked = validate(*m); !checked) return vm::unexpected(checked.error());
    return std::move(*m);
}

}  // namespace manifest

namespace known {

// The models this system knows by name: none, but for the rows a test binary adds.
const Known* find(std::string_view id) {
    // The first row with the id wins. The pointer leads into the table itself, so it holds only as
    // long as the table is left unchanged.
    if (const auto* rows = detail::test_rows())
        for (const Known& row : *rows)
            if (row.manifest.id == id) return &row;
    return nullptr;
}

bool any() {
    const auto* rows = detail::test_rows();
    return rows != nullptr && !rows->empty();
}

const Known* by_sha256(std::string_view digest) {
    if (const auto* rows = detail::test_rows())
        for (const Known& row : *rows)
            if (row.manifest.sha256 && *row.manifest.sha256 == digest) return &row;
    return nullptr;
}

// Compares the digest of the row's download, which is kept apart from the manifest's own; rows
// without a download are passed over.
const Known* by_download_sha256(std::string_view digest) {
    if (const auto* rows = detail::test_rows())
        for (const Known& row : *rows)
            if (row.download && row.download->sha256 == digest) return &row;
    return nullptr;
}

// Gives an empty string for an address that isn't https. The cut is at the first slash, so a port
// stays in the result, and without a slash the whole rest is returned.
std::string host(std::string_view address) {
    if (address.size() < kHttps.size() || !address.starts_with(kHttps)) return {};
    const std::string_view rest = address.substr(kHttps.size());
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace known

namespace hash {

vm::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
    auto digest = fetch::sha256_file(path);
    if (!digest) return vm::unexpected(digest.error());
    return std::move(*digest);
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half goes first, so 0x0f becomes `0f` and each byte gives exactly two digits.
        out += kDigits[b >> 4];
        out += kDigits[b & 0xf];
    }
    return out;
}

}  // namespace hash

}  // namespace vm::denoise_core
