#pragma once
// Installing a denoise model from a file: what the file is, the copy (or the move, or for an archive the
// model taken out of it) into its model folder, the checks of its bytes, the network loaded and tested
// through the loader its caller gives, and its manifest and install record written. A failed
// installation leaves nothing of itself in the folder.

#include <atomic>
#include <base/expected.hpp>
#include <cstdint>
#include <denoise_core/records.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <models/failure.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::models::denoise {

// How far an installation has read: the bytes hashed or copied so far, of all it reads. Written by the
// installation's thread, read by another.
struct InstallProgress {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> total{0};
};

// Loads the network an installation has copied and tests it, where its caller runs networks; the
// caller keeps what it loaded.
class NetworkLoader {
  public:
    virtual ~NetworkLoader() = default;
    // The self-test's report of the model at `model_file` as `manifest` describes it, or why it cannot be
    // used.
    virtual base::expected<json::Value, std::string> load_and_test(
        const std::filesystem::path& model_file, const denoise_core::DenoiserManifest& manifest) = 0;
};

// What a model file is: its manifest, its file name and, for an archive, the model's name inside it.
struct Source {
    denoise_core::DenoiserManifest manifest;
    std::string file_name;
    std::optional<std::string> archive_member;
};

// Everything one installation needs, owned.
struct InstallRequest {
    std::filesystem::path models_dir;
    std::string accepted;  // when the licence was accepted
    std::filesystem::path source;
    bool move_source = false;
    // Told of every piece read while hashing and copying; none for a direct installation.
    std::shared_ptr<InstallProgress> progress;
};

// An installed model: its manifest, its install record and the host its known download comes from.
struct Installation {
    denoise_core::DenoiserManifest manifest;
    json::Value record;
    std::optional<std::string> download_host;
};

// Whether the file's extension is ".onnx" in any case: the file a denoise-model.json beside it describes.
bool has_onnx_extension(const std::filesystem::path& path);
// What the file at `path` with the SHA-256 `digest` is: a known download or model, else an .onnx file
// described by the denoise-model.json beside it.
base::expected<Source, Failure> identify(const std::filesystem::path& path, std::string_view digest);
// Checks, copies, verifies, loads and self-tests the model, then writes its manifest and install record.
base::expected<Installation, Failure> install_file(const InstallRequest& request, NetworkLoader& loader);

}  // namespace vm::models::denoise
