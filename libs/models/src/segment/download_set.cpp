/*
 * Holds the choices for downloading the SAM 3 model: the files to fetch, the mirrors to ask, and
 * the timeouts, attempts and token variable to use.
 */
#include <fmt/format.h>

#include <chrono>
#include <fetch/mirrors.hpp>
#include <models/segment/download_set.hpp>
#include <string_view>

namespace vm::models::segment {

namespace {

// 16 * 1024 * 1024 is 16777216 bytes, a ceiling for each of the two tokenizer files and not for
// both together.
constexpr std::uint64_t kTokenizerMaxBytes = 16 * 1024 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kStallTimeout = std::chrono::seconds(30);
// The options carry the name of this variable, not the token itself.
constexpr std::string_view kTokenVariable = "VELMORA_SAM3_TOKEN";
constexpr std::uint32_t kAttempts = 3;

}  // namespace

// The tokenizer files have no known size, so max_size is their one bound, and they add nothing to
// the total that Downloader::start shows at first.
std::vector<fetch::FileSpec> model_file_set() {
    std::vector<fetch::FileSpec> files;
    for (const char* name : {"vocab.json", "merges.txt"})
        files.push_back(
            {.size = std::nullopt, .name = name, .sha256 = std::nullopt, .max_size = kTokenizerMaxBytes});
    files.push_back(
        {.size = kModelBytes, .name = "model.safetensors", .sha256 = std::nullopt, .max_size = kModelBytes});
    return files;
}

std::vector<std::string> mirrors(const std::optional<std::string>& list,
                                 const std::optional<std::filesystem::path>& file) {
    // The view made here points into `list`, which outlives the call.
    return fetch::mirrors(list ? std::optional<std::string_view>(*list) : std::nullopt, file, {});
}

std::string no_mirrors_message() {
    return fmt::format(
        "no download location is configured for the SAM 3 model in this build (set {}, or put the files in "
        "the "
        "model folder yourself; see docs/ai-masks.md)",
        "VELMORA_SAM3_MIRRORS");
}

fetch::DownloadOptions download_options() {
    fetch::DownloadOptions options;
    options.connect_timeout = kConnectTimeout;
    options.stall_timeout = kStallTimeout;
    options.token_env = std::string(kTokenVariable);
    options.attempts = kAttempts;
    return options;
}

}  // namespace vm::models::segment
