#pragma once
// Placing a face model file in its model folder: the copy (or the move), the check of the copy against
// the source's digest, the self-test, and its manifest and install record written. A reinstall that
// fails after the new model took its name puts back what the folder held before.

#include <base/expected.hpp>
#include <faces/manifest.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <models/faces/offered_file.hpp>
#include <models/failure.hpp>
#include <string>

namespace vm::faces::runtime {
class Embedder;
}

namespace vm::models::faces {

// A model file offered for installation and what it was found to be.
struct PlaceRequest {
    std::filesystem::path dir;  // the face models folder
    std::string accepted_at;    // when the licence was accepted
    std::filesystem::path source;
    Inspection inspection;      // what the source was found to be
    bool acknowledged = false;  // whether the licence was accepted
    bool move_source = false;
};

// A model file placed in its model folder: the model's manifest, its install record and, for a
// recognition model, the embedder its self-test loaded.
struct PlacedModel {
    vm::faces::ModelManifest manifest;
    json::Value record;
    std::shared_ptr<const vm::faces::runtime::Embedder> embedder;
};

// Refuses a file that is no usable model; else copies (or moves) it into its model folder, checks and
// self-tests it, and writes its manifest and its record. Touches only the model's folder in `dir`: an
// installation thread runs it.
base::expected<PlacedModel, Failure> place_file(const PlaceRequest& request);

}  // namespace vm::models::faces
