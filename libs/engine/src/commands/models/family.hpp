#pragma once
// The nine model commands every model kind answers (list, inspect, install, download, downloads,
// downloadCancel, test, remove, select), written once: each kind gives its row (where its models are
// kept, its choice, its texts and the handlers of what it does its own way), and a command's checks,
// refusals, reply and table row follow from it.

#include <cstdint>
#include <engine/commands/command.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <models/failure.hpp>
#include <models/kind.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::cmd::model_commands {

// The fields every kind's model row has; a kind adds its own to the value `value` makes.
struct ModelRow {
    std::string id;
    std::string name;
    json::Value licence;  // {name, commercial, url, notice}
    std::string provenance;
    std::optional<std::string> source;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> sha256;
    bool known = false;
    std::optional<std::string> download_host;
    bool installed = false;
    bool selected = false;
    json::Value accepted;  // the install record; null when not installed
};

json::Value value(ModelRow row);

// What a kind's listing holds besides its folder: the model in use, the rows, and the kind's own keys.
struct Listing {
    std::optional<std::string> choice;
    json::Value models = json::Value::array();
    json::Value fields = json::Value::object();
};

// What a kind makes of a file offered for installation, before anything is installed.
struct Inspected {
    std::string kind;
    json::Value model;  // the row of the model it would install; null when none
    json::Value file_name;
    json::Value size_bytes;
    bool already_installed = false;
    json::Value fields = json::Value::object();  // the kind's own keys
};

// The install command's parameters: the file, whether its licence was accepted, and whether the model is
// to be made the one in use (unless told otherwise). When the licence's acceptance is checked is the
// kind's.
struct InstallParams {
    std::string path;
    bool acknowledged = false;
    bool activate = true;
};

Expected<InstallParams> install_params(std::string_view name, const json::Value& p);

// An installation's or a removal's failure as the command `name` answers it: a refusal as its invalid
// parameters, else the failure's text alone.
EngineError failure_error(std::string_view name, const vm::models::Failure& failure);

// A command's name, its title and the help text of its parameters and result, and its row's answer later
// when it has one.
struct CommandText {
    std::string_view name{};
    std::string_view title{};
    std::string_view params{};
    Defer defer{};
};

// The kind's texts of its nine commands.
struct KindTexts {
    CommandText list;
    CommandText inspect;
    CommandText install;
    CommandText download;
    CommandText downloads;
    CommandText download_cancel;
    CommandText test;
    CommandText remove;
    CommandText select;
};

struct KindCommands {
    const vm::models::Kind& kind;
    std::string_view choice_key;  // the reply's key for the model in use
    std::string_view not_chosen;  // the refusal of a select of a model that cannot be chosen
    KindTexts texts;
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
    // Brings what the listing reads up to date before the folder is read; none when nothing is to be done.
    void (*refresh)(Session& s);
    Listing (*listing)(Session& s, const std::optional<std::filesystem::path>& dir);
    // What the file at `path` is; `name` is the command's.
    Expected<Inspected> (*inspected)(Session& s, const std::string& path, std::string_view name);
    // Installs the file the parameters name; `p` holds the kind's own parameters.
    CommandResult (*install)(Session& s, const InstallParams& params, const json::Value& p);
    // Loads and checks the installed model `id`, keeps the outcome in its install record and gives the
    // reply; `name` is the command's.
    CommandResult (*self_test)(Session& s, const std::filesystem::path& dir, const std::string& id,
                               std::string_view name);
    // The download commands, over the kind's download registry.
    CommandResult (*download)(Session& s, const json::Value& p);
    CommandResult (*downloads)(Session& s, const json::Value& p);
    CommandResult (*download_cancel)(Session& s, const json::Value& p);
};

CommandResult list(const KindCommands& k, Session& s, const json::Value& p);
CommandResult inspect(const KindCommands& k, Session& s, const json::Value& p);
// The inspect command's answer for what a file at `path` was found to be.
json::Value inspect_reply(Inspected inspected, const std::string& path);
CommandResult install(const KindCommands& k, Session& s, const json::Value& p);
CommandResult select(const KindCommands& k, Session& s, const json::Value& p);
CommandResult remove(const KindCommands& k, Session& s, const json::Value& p);
CommandResult test(const KindCommands& k, Session& s, const json::Value& p);

// The table's rows of the kind's nine commands, in table order.
std::vector<CommandSpec> specs(const KindCommands& k, CommandResult (*list_run)(Session&, const json::Value&),
                               CommandResult (*inspect_run)(Session&, const json::Value&),
                               CommandResult (*install_run)(Session&, const json::Value&),
                               CommandResult (*test_run)(Session&, const json::Value&),
                               CommandResult (*remove_run)(Session&, const json::Value&),
                               CommandResult (*select_run)(Session&, const json::Value&));

// The rows of the kind `K`, whose handlers run the family's commands with it.
template <const KindCommands& K>
std::vector<CommandSpec> specs() {
    return specs(
        K, [](Session& s, const json::Value& p) { return list(K, s, p); },
        [](Session& s, const json::Value& p) { return inspect(K, s, p); },
        [](Session& s, const json::Value& p) { return install(K, s, p); },
        [](Session& s, const json::Value& p) { return test(K, s, p); },
        [](Session& s, const json::Value& p) { return remove(K, s, p); },
        [](Session& s, const json::Value& p) { return select(K, s, p); });
}

}  // namespace vm::engine::cmd::model_commands
