#pragma once
// What the segmentation model's download fetches, from where and how: its files in download order, the
// base addresses of its mirrors, and the downloader's time limits, token and attempts.

#include <cstdint>
#include <fetch/download.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vm::models::segment {

// The checkpoint's pinned size in bytes.
inline constexpr std::uint64_t kModelBytes = 3'439'938'512;

// The model's files in download order: the two tokenizer files (no pinned size or digest, at most
// 16 MiB each), then the checkpoint at its pinned size.
std::vector<fetch::FileSpec> model_file_set();

// The base addresses from a comma-separated list and the lines of a mirrors file, read by the
// downloader's mirror list: comments ("#") and blanks dropped, trailing slashes removed, addresses that
// do not parse and duplicates dropped, at most 16; no built-in address.
std::vector<std::string> mirrors(const std::optional<std::string>& list,
                                 const std::optional<std::filesystem::path>& file);
// The refusal of a download without any base address.
std::string no_mirrors_message();

// The downloader's options for the model: 15 s to connect, 30 s of stall, three attempts, and the token
// in VELMORA_SAM3_TOKEN.
fetch::DownloadOptions download_options();

}  // namespace vm::models::segment
