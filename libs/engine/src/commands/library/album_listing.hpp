// The album listing of "albums.list" written straight to compact JSON text: one node per top-level album,
// each with its sub-albums, keys in byte order as a value tree prints them.
#pragma once

#include <catalog/json.hpp>
#include <catalog/match.hpp>
#include <string>
#include <vector>

namespace vm::engine::cmd::query {

// The listing of `albums`, each album's count taken from `counts` (one entry per album, in id order), in
// pieces whose texts follow one another: a listing megabytes long is never copied whole.
std::vector<std::string> album_listing_pieces(const catalog::AlbumMap& albums,
                                              const catalog::AlbumCountList& counts);
// The same listing as one text.
std::string album_listing_text(const catalog::AlbumMap& albums, const catalog::AlbumCountList& counts);

}  // namespace vm::engine::cmd::query
