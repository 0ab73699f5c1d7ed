/*
 * Walks a flat run of IPTC datasets and turns the ones it knows into text fields, keywords and a
 * capture time. The walk ends at the first dataset that is malformed or runs past the data, and
 * what was read before it is kept. The character set dataset sets a flag that decoding uses from
 * then on, so order in the data matters. Date and time are held as text until the walk ends, since
 * either may come first.
 */
#include <algorithm>
#include <meta/iptc.hpp>
#include <optional>

#include "text.hpp"

namespace vm::meta {

namespace {

// A dataset: the marker, record and dataset numbers, a two-byte length, then the data. A length with
// the top bit set instead gives how many bytes (1 to 4) hold the length.
constexpr std::uint8_t kDatasetMarker = 0x1C;
constexpr std::size_t kDatasetHeader = 5;
constexpr std::size_t kExtendedLength = 0x8000;
constexpr std::size_t kExtendedLengthBytes = 0x7FFF;
constexpr std::size_t kMaxLengthBytes = 4;

// Record 1, the envelope: the coded character set, "ESC % G" for UTF-8.
constexpr std::uint8_t kEnvelopeRecord = 1;
constexpr std::uint8_t kCodedCharacterSet = 90;
constexpr std::uint8_t kEscape = 0x1B;

// Record 2, the application record.
constexpr std::uint8_t kApplicationRecord = 2;
constexpr std::uint8_t kObjectName = 5;
constexpr std::uint8_t kKeywords = 25;
constexpr std::uint8_t kDateCreated = 55;
constexpr std::uint8_t kTimeCreated = 60;
constexpr std::uint8_t kByline = 80;
constexpr std::uint8_t kCopyrightNotice = 116;
constexpr std::uint8_t kCaption = 120;

}  // namespace

// Bytes that form valid UTF-8 are taken as such whatever the flag says. The flag only decides the
// fallback: lossy UTF-8 when it was declared, otherwise each byte becomes the code point of the
// same number, so a lone 0xE9 turns into U+00E9.
std::string iptc_decode(std::span<const std::uint8_t> data, bool utf8_switch) {
    std::string_view raw = detail::as_view(data);
    if (detail::is_valid_utf8(raw)) {
        while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
        return std::string(detail::trim(raw));
    }
    std::string text;
    if (utf8_switch) {
        text = detail::utf8_lossy(raw);
    } else {
        // Code points up to 0xFF need at most two bytes in UTF-8, so this covers the worst case.
        text.reserve(raw.size() * 2);
        for (unsigned char c : raw) detail::append_utf8(text, c);
    }
    return std::string(detail::trim(text));
}

Metadata parse_iptc(std::span<const std::uint8_t> b) {
    Metadata md;
    if (b.size() <= 4) return md;
    bool utf8 = false;
    std::optional<std::string> date, time;
    std::size_t pos = 0;
    // pos never passes b.size(), because each length is checked before pos moves, so the
    // subtraction cannot wrap.
    while (b.size() - pos >= kDatasetHeader) {
        if (b[pos] != kDatasetMarker) break;
        std::uint8_t record = b[pos + 1], dataset = b[pos + 2];
        std::size_t len = (static_cast<std::size_t>(b[pos + 3]) << 8) | b[pos + 4];
        std::size_t data = pos + kDatasetHeader;
        // For length bytes 80 04, count is 4; if 00 01 00 00 follows, len becomes 65536 and data
        // moves from pos + 5 to pos + 9.
        if (len & kExtendedLength) {
            std::size_t count = len & kExtendedLengthBytes;
            if (count < 1 || count > kMaxLengthBytes || count > b.size() - data) break;
            len = 0;
            for (std::size_t k = 0; k < count; ++k) len = (len << 8) | b[data + k];
            data += count;
        }
        // Comparing with the bytes left, rather than adding len to data, keeps a huge length from
        // overflowing the sum.
        if (len > b.size() - data) break;
        auto payload = b.subspan(data, len);
        if (record == kEnvelopeRecord && dataset == kCodedCharacterSet) {
            // Any other character set value turns the flag off again for the datasets that follow.
            utf8 = len == 3 && payload[0] == kEscape && payload[1] == '%' && payload[2] == 'G';
        } else if (record == kApplicationRecord) {
            // The last dataset for a field wins, even an empty one, which clears the earlier text.
            auto set_text = [&](std::optional<std::string>& field) {
                std::string t = iptc_decode(payload, utf8);
                if (t.empty())
                    field.reset();
                else
                    field = std::move(t);
            };
            switch (dataset) {
                case kObjectName:
                    set_text(md.title);
                    break;
                case kKeywords: {
                    std::string t = iptc_decode(payload, utf8);
                    // Keywords keep the order of their first appearance; blanks and exact repeats
                    // are dropped.
                    if (!t.empty() &&
                        std::find(md.keywords.begin(), md.keywords.end(), t) == md.keywords.end())
                        md.keywords.push_back(std::move(t));
                    break;
                }
                case kDateCreated:
                    date = iptc_decode(payload, utf8);
                    break;
                case kTimeCreated:
                    time = iptc_decode(payload, utf8);
                    break;
                case kByline:
                    set_text(md.creator);
                    break;
                case kCopyrightNotice:
                    set_text(md.copyright);
                    break;
                case kCaption:
                    set_text(md.caption);
                    break;
                default:
                    break;
            }
        }
        pos = data + len;
    }
    // Without a date of exactly eight digits the time is ignored too. "20240305" becomes
    // "2024-03-05".
    if (date && date->size() == 8 &&
        std::all_of(date->begin(), date->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::string iso = date->substr(0, 4) + "-" + date->substr(4, 2) + "-" + date->substr(6, 2);
        if (time) {
            const std::string& t = *time;
            bool ascii =
                std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            if (ascii && t.size() >= 6 &&
                std::all_of(t.begin(), t.begin() + 6, [](char c) { return c >= '0' && c <= '9'; })) {
                iso += "T" + t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
                // "143005+0100" has 11 characters: the line above adds "T14:30:05" and this one
                // adds "+01:00".
                if (t.size() >= 11) iso += t.substr(6, 3) + ":" + t.substr(9, 2);
            }
        }
        md.captured = DateTime::parse_iso(iso);
    }
    return md;
}

}  // namespace vm::meta
