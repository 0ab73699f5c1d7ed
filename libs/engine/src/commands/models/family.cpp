#include "family.hpp"

#include <fmt/format.h>

#include <models/choice.hpp>
#include <models/remove.hpp>

namespace vm::engine::cmd::model_commands {

namespace {

std::string name_of(const KindCommands& k, std::string_view command) {
    return fmt::format("{}.{}", k.prefix, command);
}

json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
}

}  // namespace

CommandResult select(const KindCommands& k, Session& s, const json::Value& p) {
    const std::string name = name_of(k, "select");
    const auto& dir = k.models_dir(s);
    if (!dir) return base::unexpected(bad(name, std::string(k.kind.nowhere)));
    const auto id = vm::models::chosen(
        p, [&](const std::string& given) { return k.choosable(*dir, given); }, k.not_chosen);
    if (!id) return base::unexpected(bad(name, id.error()));
    if (auto written = k.set_choice(*dir, *id); !written) return base::unexpected(written.error());
    if (k.taken) k.taken(s);
    json::Value out = json::Value::object();
    out.set(std::string(k.choice_key), optional_text(*id));
    return out;
}

CommandResult remove(const KindCommands& k, Session& s, const json::Value& p) {
    const std::string name = name_of(k, "remove");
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

CommandResult test(const KindCommands& k, Session& s, const json::Value& p) {
    const std::string name = name_of(k, "test");
    const auto id = str_param(p, "id");
    if (!id) return base::unexpected(bad(name, "missing `id`"));
    const auto& dir = k.models_dir(s);
    if (!dir) return base::unexpected(bad(name, std::string(k.kind.nowhere)));
    return k.self_test(s, *dir, *id, name);
}

}  // namespace vm::engine::cmd::model_commands
