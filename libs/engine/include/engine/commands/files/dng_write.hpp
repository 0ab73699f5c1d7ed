#pragma once
// Copying a camera raw file as a lossless DNG: decode, encode, decode again and compare every sample,
// then store the DNG beside the raw under a free name. The raw file itself is never changed.

#include <base/expected.hpp>
#include <cstdint>
#include <engine/import/placer.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm::engine::cmd::convert {

// Reads a whole raw file: its bytes, or an error text that is passed on unchanged.
using RawFileReader =
    std::function<base::expected<std::vector<std::uint8_t>, std::string>(const std::string& path)>;

// Candidate DNG paths for a raw with file stem `stem` in `folder`: "{stem}.dng", then
// "{stem}-2.dng", "{stem}-3.dng" and so on, without end.
std::function<std::optional<std::filesystem::path>()> dng_names(std::filesystem::path folder,
                                                                std::string stem);

// Writes the raw file at `source` as a lossless DNG holding `packet` (none when empty) beside it.
// Reads through `reader` when given, else from disk. Returns the written file's path as text, or
// the error text; when the DNG does not decode to exactly the raw's samples nothing is written.
base::expected<std::string, std::string> write_dng_with(const RawFileReader* reader,
                                                        const std::string& source, std::string packet);

// The lossless DNG of the raw file at `source` holding `packet` (none when empty), checked to decode to
// exactly the raw's samples; or the error text.
base::expected<std::vector<std::uint8_t>, std::string> encode_dng(const RawFileReader* reader,
                                                                  const std::string& source,
                                                                  std::string packet);

// A DNG placed for a photo: its path and the plan that waits for the photo's record.
struct PlacedDng {
    std::filesystem::path path;
    std::shared_ptr<placing::Ticket> ticket;
};

// The DNG of the raw file at `source` (as `encode_dng`) placed in `folder` under the first free of
// `dng_names(folder, stem)`, planned by `placer` to wait for `waits` before the file exists.
base::expected<PlacedDng, std::string> place_dng(const RawFileReader* reader, const std::string& source,
                                                 std::string packet, const std::filesystem::path& folder,
                                                 const std::string& stem, placing::Placer& placer,
                                                 placing::Waits waits);

namespace detail {
// Test seam: runs on the encoded DNG before it is decoded again for the check (a change there stands
// for a faulty encoder), on the converting thread. An empty function removes it.
void set_after_encode(std::function<void(std::vector<std::uint8_t>& dng)> hook);
}  // namespace detail

}  // namespace vm::engine::cmd::convert
