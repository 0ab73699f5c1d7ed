#pragma once
// The installed models of a kind as the disk holds them. A model folder counts when its name is a
// valid model id, it holds a regular model file and a manifest no larger than the kind's cap; the
// install record beside them is read with its own cap. The kind parses the manifest itself and keeps
// the folder only when the manifest names the folder's id. The model of a one-model kind is installed
// when its folder holds all of the kind's files.

#include <filesystem>
#include <json/value.hpp>
#include <models/kind.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::models {

using ValidId = bool (*)(std::string_view);

struct ModelFolder {
    std::string id;  // the folder's name
    std::filesystem::path folder;
    std::string manifest;  // the manifest's text
    json::Value record;    // the install record; null when missing, too large, not JSON or not asked for
};

// The folder `dir / id` when it is a model folder of `kind`; its install record only `with_record`.
std::optional<ModelFolder> model_folder(const Kind& kind, const std::filesystem::path& dir,
                                        std::string_view id, ValidId valid_id, bool with_record);

// Every model folder of `kind` in `dir` with its install record, by id in byte order; none when `dir`
// cannot be read.
std::vector<ModelFolder> model_folders(const Kind& kind, const std::filesystem::path& dir, ValidId valid_id);

// Whether `folder` holds every one of the kind's files as a regular file.
bool holds_files(const Kind& kind, const std::filesystem::path& folder);

}  // namespace vm::models
