// The album listing of "albums.list" written straight to compact JSON text: one node per top-level album,
// each with its sub-albums, keys in byte order as a value tree prints them.
#pragma once

#include <catalog/json.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vm::engine::cmd::query {

// The listing of `albums`, each album's count taken from `counts` (one entry per album), in pieces whose
// texts follow one another: a listing megabytes long is never copied whole.
std::vector<std::string> album_listing_pieces(const catalog::AlbumMap& albums,
                                              const std::map<catalog::AlbumId, std::uint64_t>& counts);
// The same listing as one text.
std::string album_listing_text(const catalog::AlbumMap& albums,
                               const std::map<catalog::AlbumId, std::uint64_t>& counts);

}  // namespace vm::engine::cmd::query
