#pragma once
// Removing an installed model: its whole model folder, named by its id.

#include <base/expected.hpp>
#include <filesystem>
#include <models/failure.hpp>
#include <models/kind.hpp>
#include <string>
#include <string_view>

namespace vm::models {

// Deletes the folder of model `id` in the models folder `dir` of `kind`. An id that `valid_id` refuses
// never names a path ("not a model id"); a folder without the kind's manifest is no installed model
// ("that model is not installed"); a failed deletion gives the system's error text.
base::expected<void, Failure> remove_model(const Kind& kind, const std::filesystem::path& dir,
                                           std::string_view id, bool (*valid_id)(std::string_view));

}  // namespace vm::models
