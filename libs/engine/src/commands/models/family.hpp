#pragma once
// The model commands that every model kind has (select, remove, test), written once: each kind gives
// its row, and a command's checks, refusals and reply follow from it.

#include <engine/command.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <models/kind.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::cmd::model_commands {

struct KindCommands {
    const vm::models::Kind& kind;
    std::string_view prefix;      // the commands' names before ".select", ".remove", ".test"
    std::string_view choice_key;  // the reply's key for the model in use
    std::string_view not_chosen;  // the refusal of a select of a model that cannot be chosen
    // The kind's models folder, none in a build that keeps none.
    const std::optional<std::filesystem::path>& (*models_dir)(Session& s);
    bool (*valid_id)(std::string_view id);
    // Whether the installed model `id` can be the one in use.
    bool (*choosable)(const std::filesystem::path& dir, const std::string& id);
    // The ids of the installed models that can be the one in use, in their listing's order.
    std::vector<std::string> (*choosable_ids)(const std::filesystem::path& dir);
    std::optional<std::string> (*choice)(const std::filesystem::path& dir);
    Expected<void> (*set_choice)(const std::filesystem::path& dir, std::optional<std::string> id);
    // Takes a change of the folder's models or of the choice at once; none when nothing is to be done.
    void (*taken)(Session& s);
    // Loads and checks the installed model `id`, keeps the outcome in its install record and gives the
    // reply; `name` is the command's.
    CommandResult (*self_test)(Session& s, const std::filesystem::path& dir, const std::string& id,
                               std::string_view name);
};

CommandResult select(const KindCommands& k, Session& s, const json::Value& p);
CommandResult remove(const KindCommands& k, Session& s, const json::Value& p);
CommandResult test(const KindCommands& k, Session& s, const json::Value& p);

}  // namespace vm::engine::cmd::model_commands
