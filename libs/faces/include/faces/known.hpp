#pragma once
// The face models built into the program: the YuNet detector and the SFace and AuraFace recognition
// models, as manifests, with their pinned download addresses. A file the user brings in is
// recognised by its SHA-256 digest.
#include <cstdint>
#include <faces/manifest.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::faces::known {

// What the model downloads need to fetch one known model and check what arrived.
struct Download {
    std::string id;
    std::string url;     // https address of the model file
    std::string file;    // the file name, also the last segment of `url`
    std::string sha256;  // 64 lowercase hexadecimal digits
    std::uint64_t size = 0;

    // The address without the file name and without the "/" left at its end; an address that does
    // not end with the file name comes back whole.
    std::string base() const;
    // The host of `url` (see `host`).
    std::string host() const;
    bool operator==(const Download&) const = default;
};

// "yunet-2023mar", "sface-2021dec", "auraface-v1", in that order; a fresh copy on every call.
std::vector<ModelManifest> all();
ModelManifest yunet();
ModelManifest sface();
ModelManifest auraface();

Licence licence(std::string_view name, Commercial commercial, std::string_view url, std::string_view notice);

// The first known manifest whose digest equals the text byte for byte.
std::optional<ModelManifest> lookup(std::string_view sha256);

// The part after "https://" up to the first "/", or "" for an address that is not https.
std::string host(std::string_view address);

// The download of a known model by its exact id; nothing for another id, and nothing for a model
// whose licence forbids commercial use or whose size or digest is not known.
std::optional<Download> download(std::string_view id);

}  // namespace vm::faces::known
