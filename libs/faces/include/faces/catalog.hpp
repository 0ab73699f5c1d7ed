#pragma once
// The face-model catalogue, "catalog.json" in the face-models folder: further downloadable
// recognition models, each a manifest with the https address it is fetched from. Reading never fails
// as a whole: entries that pass their checks, and one problem line for everything left out.
#include <base/expected.hpp>
#include <cstddef>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::faces::catalog {

inline constexpr std::size_t kMaxBytes = 262144;
inline constexpr std::size_t kMaxEntries = 50;

// One element of "models" as read, before any check: the manifest and the "url" beside it.
struct Raw {
    ModelManifest manifest;
    std::string url;
};

// Reads one element from the file's value tree: "url" (a required string) and every other key as
// a manifest key. The message is the JSON reader's, without a position; the manifest is not
// validated here.
vm::expected<Raw, std::string> read_raw(const json::Value& element);

struct Entry {
    ModelManifest manifest;  // an embedder, with "sha256" and "sizeBytes"
    std::string url;
    std::string file;  // `file_name_of(url)`

    // The download record; nothing when the digest or the size is absent.
    std::optional<known::Download> download() const;
};

struct Catalog {
    std::vector<Entry> entries;         // in file order, ids all different
    std::vector<std::string> problems;  // one English line per problem, in the order found
};

Catalog parse(std::string_view bytes);

// The name a download is saved under: the address's last path segment (before any "?" or "#"),
// only A-Z a-z 0-9 '-' '.' '_' kept, at most 80 of them; "model.onnx" unless that ends in ".onnx".
std::string file_name_of(std::string_view url);

}  // namespace vm::faces::catalog
