#pragma once
// What a face model file offered for installation is, before anything is installed: a file of a model's
// size, hashed and probed, and found to be a known model, a draft of one with its assumptions, or a
// file this program cannot use as a face model, with the reason.

#include <base/expected.hpp>
#include <cstdint>
#include <faces/manifest.hpp>
#include <models/failure.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vm::models::faces {

struct Known {
    vm::faces::ModelManifest manifest;
};
struct Draft {
    vm::faces::ModelManifest manifest;
    std::vector<std::string> assumptions;
};
struct Unsupported {
    std::string reason;
};

// What a model file is, before it is installed.
struct Inspection {
    std::variant<Known, Draft, Unsupported> verdict;
    std::string sha256;
    std::string file_name;
    std::uint64_t size = 0;
};

// The size of the file at `path` when it is a regular file of 1 byte to 512 MiB, else the refusal.
base::expected<std::uint64_t, Failure> checked_size(const std::string& path);
// Hashes (unless the digest is known) and probes the file, and says what model it is; a catalogued
// manifest names a file of its digest.
base::expected<Inspection, Failure> inspect_file(const std::string& path,
                                                 const std::optional<std::string>& known_digest,
                                                 const std::vector<vm::faces::ModelManifest>& catalogued);

}  // namespace vm::models::faces
