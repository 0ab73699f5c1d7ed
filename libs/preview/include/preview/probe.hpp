#pragma once
// A quick look at a photo file without decoding its pixels: format, upright size, capture time, catalog
// metadata, as-shot white balance, embedded lens corrections, content hash and whether a raw file can be
// developed or only shown from its embedded preview.
//
// `probe_bytes` never throws for bad input; its errors are texts for the caller:
// "unrecognized file format", "{} files are not supported yet", "unsupported raw ({}) without an embedded
// preview", "not a recognised raw file" and the codec error texts of header reading.
#include <base/expected.hpp>
#include <catalog/model.hpp>
#include <cstdint>
#include <develop/sections.hpp>
#include <optional>
#include <raw/error.hpp>
#include <raw/raw_image.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vm::preview {

struct ProbeInfo {
    std::string format;
    std::uint32_t width = 0, height = 0;  // upright
    std::uint64_t file_size = 0;
    std::optional<std::string> captured;  // ISO 8601
    catalog::Meta meta;
    // The metadata's rating (0 to 5) and pick flag (reject for a rating of -1), as the photo record
    // keeps them; absent when the file states no rating.
    std::optional<std::uint8_t> rating;
    std::optional<catalog::Flag> flag;
    std::optional<std::string> label;                     // the metadata's colour-label name, trimmed
    std::optional<std::pair<double, double>> as_shot_wb;  // (kelvin, tint), raw files only
    std::optional<develop::EmbeddedLens> embedded_lens;
    std::string content_hash;  // 32 hexadecimal digits
    std::optional<std::string> xmp;
    std::optional<std::string> preview_only;  // why the raw data cannot be developed
    // A raw file that ends before its picture data: "the file ends before its picture data: {n} of {m}
    // rows" (it is still shown, the missing rows black).
    std::optional<std::string> damaged;
    bool raw = false;
    // The file's modification time (nanoseconds since the epoch) read just before it was probed; none
    // where the probe did not look at the file system.
    std::optional<std::int64_t> modified_ns;
};

namespace files {

// The error text or the reason a raw file may be shown from its embedded preview.
struct PreviewReason {
    std::string text;
    bool usable = false;  // true: a reason (show the preview); false: an error text
};

inline constexpr std::string_view kUnrecognized = "unrecognized file format";

base::expected<ProbeInfo, std::string> probe_bytes(std::string_view path,
                                                   std::span<const std::uint8_t> bytes);
// Whether a file whose first bytes are `head` (its first 4 KiB, or all of a shorter file) carries a raw's
// or a picture format's signature. Where it does not, `probe_bytes` of the whole file answers
// "unrecognized file format" whatever follows, so the rest need not be read.
bool might_be_photo(std::span<const std::uint8_t> head);
PreviewReason preview_reason(std::span<const std::uint8_t> bytes, const raw::RawError& error);
std::optional<develop::EmbeddedLens> embedded_lens(const raw::RawInfo& info);
// The file name's extension in upper case, empty when there is none.
std::string ext_upper(std::string_view path);
// "1/250" for 0.004 s, "2" for 2 s, empty when unknown.
std::string shutter_text(std::optional<double> seconds);
// The catalog's metadata fields from the merged file metadata.
catalog::Meta catalog_meta(const meta::Metadata& md);
// The rounded as-shot (kelvin, tint); (6500, 0) for a maker raw whose colour data has no camera matrix.
std::pair<double, double> as_shot_wb_of(const raw::RawInfo& info);
// Whether the raw format is one of the maker formats (CR2, CR3, NEF, NRW, ARW, RAF, RW2, PEF).
bool is_maker_format(raw::RawFormat f);

}  // namespace files
}  // namespace vm::preview
