#pragma once
// Removing an installed model: its whole model folder, named by its id.

#include <base/expected.hpp>
#include <filesystem>
#include <models/kind.hpp>
#include <string>
#include <string_view>

namespace vm::models {

// Why a model was not removed: a refusal (the id names no model, or no model of that id is installed),
// or the system's error text from the deletion.
struct RemoveFailure {
    bool refused = false;
    std::string text;
};

// Deletes the folder of model `id` in the models folder `dir` of `kind`. An id that `valid_id` refuses
// never names a path ("not a model id"); a folder without the kind's manifest is no installed model
// ("that model is not installed").
base::expected<void, RemoveFailure> remove_model(const Kind& kind, const std::filesystem::path& dir,
                                                 std::string_view id, bool (*valid_id)(std::string_view));

}  // namespace vm::models
