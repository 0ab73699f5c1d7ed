// Metadata tag rows: every entry of a file's first IFD and of its EXIF, Interoperability and
// GPS sub-IFDs as (group, tag, name, value) texts for display.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::tiff {
struct Tiff;
struct Entry;
}  // namespace vm::tiff

namespace vm::meta {

struct TagRow {
    std::string group;  // "TIFF", "EXIF", "Interop" or "GPS"
    std::uint16_t tag = 0;
    std::string name;
    std::string value;
    friend bool operator==(const TagRow&, const TagRow&) = default;
};

// Rows of a TIFF-based file read directly, else of the EXIF block the file carries. Never fails: a
// file without readable EXIF data gives no rows.
std::vector<TagRow> file_tag_rows(std::span<const std::uint8_t> file);
// Rows of the first IFD ("TIFF"), its EXIF IFD ("EXIF") and that IFD's Interoperability IFD
// ("Interop"), then its GPS IFD ("GPS"), each in entry order.
std::vector<TagRow> tag_rows(const tiff::Tiff& tiff);
// Appends one row per entry; outside "GPS", pointer, offset and embedded-block tags are left out.
void rows_of(std::string_view group, const std::vector<tiff::Entry>& entries, std::vector<TagRow>& out);

namespace tags {
// n/d as a whole number ("5"), else with at most four decimals ("2.8", "0.3333"); "—" when d is 0.
std::string rational(double n, double d);
// The first 16 numbers joined by ", ", then " … (N values)" when there are more.
template <class T>
std::string list(std::span<const T> values);
}  // namespace tags

}  // namespace vm::meta
