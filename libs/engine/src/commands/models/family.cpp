/*
 * Runs the model commands that several kinds of model share, with what differs between kinds
 * supplied through a KindCommands table of callbacks and texts. A handler checks its parameters,
 * finds the models folder where it needs one, calls the kind's callbacks and shapes the JSON
 * reply. The current choice is kept through the folder, by `choice` and `set_choice`, and `select`
 * and `remove` call the optional `taken` hook once their changes are written. `specs` turns a
 * kind's table and its six wrapper functions into the rows that register the commands.
 */
#include "family.hpp"

#include <fmt/format.h>

#include <models/choice.hpp>
#include <models/remove.hpp>

namespace vm::engine::cmd::model_commands {

namespace {

// Absent text becomes a default json::Value, while text that is present but empty stays a string,
// so a reader can tell the two apart.
json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
}

}  // namespace

// Takes the row by value so its strings can be moved out. Absent optionals still get their key, so
// the object has the same shape for every row; a size of 0 is written as 0, not as absent.
json::Value value(ModelRow row) {
    json::Value out = json::Value::object();
    out.set("accepted", std::move(row.accepted));
    out.set("downloadHost", optional_text(row.download_host));
    out.set("id", std::move(row.id));
    out.set("installed", row.installed);
    out.set("known", row.known);
    out.set("licence", std::move(row.licence));
    out.set("name", std::move(row.name));
    out.set("provenance", std::move(row.provenance));
    out.set("selected", row.selected);
    out.set("sha256", optional_text(row.sha256));
    out.set("sizeBytes", row.size_bytes ? json::Value(*row.size_bytes) : json::Value());
    out.set("source", optional_text(row.source));
    return out;
}

// Only `path` is required. The two flags lean opposite ways when missing or not boolean:
// `acknowledged` needs a real true, while `activate` is off only for a real false. With
// "acknowledged": "true" and "activate": "no", both strings, the result is false and true.
Expected<InstallParams> install_params(std::string_view name, const json::Value& p) {
    auto path = str_param(p, "path");
    if (!path) return base::unexpected(bad(name, "missing `path`"));
    const auto* acknowledged = p.find("acknowledged");
    const auto* activate = p.find("activate");
    return InstallParams{std::move(*path),
                         acknowledged != nullptr && acknowledged->is_bool() && acknowledged->as_bool(),
                         activate == nullptr || !activate->is_bool() || activate->as_bool()};
}

// A refusal is reported through `bad` under the command's name; other failures carry just their
// own text.
EngineError failure_error(std::string_view name, const vm::models::Failure& failure) {
    return failure.refused ? bad(name, failure.text) : EngineError::message(failure.text);
}

CommandResult list(const KindCommands& k, Session& s, const json::Value&) {
    // Refreshing comes before the folder is looked up and listed, so the listing follows whatever
    // the hook updates.
    if (k.refresh) k.refresh(s);
    const auto& dir = k.models_dir(s);
    // The folder may be absent here, unlike in `select` or `remove`, so the kind's `listing` must
    // cope with an empty `dir`.
    Listing listing = k.listing(s, dir);
    json::Value out = std::move(listing.fields);
    out.set("dir", dir ? json::Value(dir->string()) : json::Value());
    out.set(std::string(k.choice_key), optional_text(listing.choice));
    out.set("models", std::move(listing.models));
    out.set("runtime", true);
    return out;
}

CommandResult inspect(const KindCommands& k, Session& s, const json::Value& p) {
    const std::string_view name = k.texts.inspect.name;
    const auto path = str_param(p, "path");
    if (!path) return base::unexpected(bad(name, "missing `path`"));
    auto inspected = k.inspected(s, *path, name);
    if (!inspected) return base::unexpected(inspected.error());
    return inspect_reply(std::move(*inspected), *path);
}

// Adds the shared keys to the fields the kind supplied, and echoes the path as the caller gave it.
json::Value inspect_reply(Inspected inspected, const std::string& path) {
    json::Value out = std::move(inspected.fields);
    out.set("alreadyInstalled", inspected.already_installed);
    out.set("fileName", std::move(inspected.file_name));
    out.set("kind", std::move(inspected.kind));
    out.set("model", std::move(inspected.model));
    out.set("path", path);
    out.set("sizeBytes", std::move(inspected.size_bytes));
    return out;
}

CommandResult install(const KindCommands& k, Session& s, const json::Value& p) {
    const auto params = install_params(k.texts.install.name, p);
    if (!params) return base::unexpected(params.error());
    // The raw parameters go along with the parsed ones so that a kind can read extra keys of its
    // own.
    return k.install(s, *params, p);
}

CommandResult select(const KindCommands& k, Session& s, const json::Value& p) {
    const std::string_view name = k.texts.select.name;
    const auto& dir = k.models_dir(s);
    // Must precede the lookup below, whose lambda dereferences `dir`.
    if (!dir) return base::unexpected(bad(name, std::string(k.kind.nowhere)));
    const auto id = vm::models::chosen(
        p, [&](const std::string& given) { return k.choosable(*dir, given); }, k.not_chosen);
    if (!id) return base::unexpected(bad(name, id.error()));
    if (auto written = k.set_choice(*dir, *id); !written) return base::unexpected(written.error());
    // Reached only once the choice is written, so a failed write returns without calling the hook.
    if (k.taken) k.taken(s);
    json::Value out = json::Value::object();
    out.set(std::string(k.choice_key), optional_text(*id));
    return out;
}

// Deletes the model first, then repairs the choice if it pointed at that model. The reply carries
// the choice that holds afterwards.
CommandResult remove(const KindCommands& k, Session& s, const json::Value& p) {
    const std::string_view name = k.texts.remove.name;
    const auto id = str_param(p, "id");
    if (!id) return base::unexpected(bad(name, "missing `id`"));
    const auto& dir = k.models_dir(s);
    if (!dir) return base::unexpected(bad(name, std::string(k.kind.nowhere)));
    if (auto removed = vm::models::remove_model(k.kind, *dir, *id, k.valid_id); !removed) {
        return base::unexpected(
            removed.error().refused
                ? bad(name, removed.error().text)
                : EngineError::message(fmt::format("could not remove the model: {}", removed.error().text)));
    }
    std::optional<std::string> choice = k.choice(*dir);
    // An empty choice never equals an id, so nothing is written then. With "a" chosen, removing
    // "b" leaves "a" in place; removing "a" picks a replacement from the ids still choosable after
    // the deletion, and that may be none.
    if (choice == *id) {
        choice = vm::models::replacement(k.choosable_ids(*dir), *id);
        if (auto written = k.set_choice(*dir, choice); !written) return base::unexpected(written.error());
    }
    if (k.taken) k.taken(s);
    json::Value out = json::Value::object();
    out.set(std::string(k.choice_key), optional_text(choice));
    out.set("removed", *id);
    return out;
}

// Checks only that an id and a folder exist; whether the id names a usable model is left to
// `self_test`.
CommandResult test(const KindCommands& k, Session& s, const json::Value& p) {
    const std::string_view name = k.texts.test.name;
    const auto id = str_param(p, "id");
    if (!id) return base::unexpected(bad(name, "missing `id`"));
    const auto& dir = k.models_dir(s);
    if (!dir) return base::unexpected(bad(name, std::string(k.kind.nowhere)));
    return k.self_test(s, *dir, *id, name);
}

// The handlers above need a KindCommands, which a plain function pointer cannot carry, so each
// kind passes wrappers that bind its own table. The six pointers share one type, so swapping two
// arguments still compiles and would run the wrong command.
std::vector<CommandSpec> specs(const KindCommands& k, CommandResult (*list_run)(Session&, const json::Value&),
                               CommandResult (*inspect_run)(Session&, const json::Value&),
                               CommandResult (*install_run)(Session&, const json::Value&),
                               CommandResult (*test_run)(Session&, const json::Value&),
                               CommandResult (*remove_run)(Session&, const json::Value&),
                               CommandResult (*select_run)(Session&, const json::Value&)) {
    const auto row = [](const CommandText& text, CommandResult (*run)(Session&, const json::Value&)) {
        return CommandSpec{.name = text.name,
                           .title = text.title,
                           .params = text.params,
                           .available = &always,
                           .run = run,
                           .journal = false,
                           .id_keys = kOwnIdKeys,  // a model's id
                           .defer = text.defer};
    };
    const KindTexts& t = k.texts;
    // The three download handlers come straight from the table because they already have the plain
    // signature.
    return {
        row(t.list, list_run),       row(t.inspect, inspect_run),   row(t.install, install_run),
        row(t.download, k.download), row(t.downloads, k.downloads), row(t.download_cancel, k.download_cancel),
        row(t.test, test_run),       row(t.remove, remove_run),     row(t.select, select_run),
    };
}

}  // namespace vm::engine::cmd::model_commands
