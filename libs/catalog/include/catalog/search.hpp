// The free-text search of a filter and two tests other filter tests share: the merge-result kind of
// a file name and the person named by a face region.
//
// A search word is lower-cased; without ':' it must occur in one of the photo's texts (file name,
// title, caption, camera, lens, location, format, keywords); with ':' the part before the first ':'
// (at most 8 bytes) selects a test of the value after it: "stars:>3", "iso:800", "f:4", "kw:birds",
// "who:ana", "flag:pick", "label:red", "kind:raw", "camera:canon", "lens:50", "name:img_1",
// "date:2024-05", "copy:yes", "edited:no". An unknown key fails the word.
#pragma once

#include <catalog/model.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog::query {

inline constexpr std::string_view kMergedHdr = "hdr";
inline constexpr std::string_view kMergedPanorama = "panorama";
inline constexpr std::string_view kMergedHdrPanorama = "hdrPanorama";

// Whether the photo passes one search word.
bool token_matches(const Photo& photo, std::string_view word);
// "hdr", "panorama", "hdrPanorama" from a file name such as "IMG_0042-HDR-2.dng", or none.
std::optional<std::string_view> merged_kind(std::string_view file_name);
// Whether a face region carries the name: the name trimmed and lower-cased equals a face's name
// lower-cased (not trimmed).
bool has_person(const std::vector<Region>& regions, std::string_view name);

// The photo's date text: its capture time, else its import time.
std::string_view date_text(const Photo& photo);
// Whether the text, lower-cased by the full Unicode mapping, contains the needle, which the caller
// has lower-cased already. An empty needle is contained in every text.
bool contains_lowered(std::string_view text, std::string_view lowered_needle);
// Whether the text, lower-cased by the full Unicode mapping, equals the word the caller has lower-cased.
bool equals_lowered(std::string_view text, std::string_view lowered_word);
// The search words of a filter text: split at Unicode white space, empty pieces dropped.
std::vector<std::string> split_words(std::string_view text);
// Whether a keyword lies at or below an ancestor already lower-cased: equal once lower-cased, or
// continuing it with '|'.
bool keyword_under(std::string_view keyword, std::string_view lowered_ancestor);

}  // namespace vm::catalog::query
