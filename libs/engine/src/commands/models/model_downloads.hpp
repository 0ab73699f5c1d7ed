#pragma once
// The download commands every model kind answers (`download`, `downloads`, `downloadCancel`), written
// once over the kind's download registry. A kind gives its command names, where its models are kept,
// the download record of a model id and whether that model is installed.

#include <algorithm>
#include <engine/commands/command.hpp>
#include <engine/commands/models/download_stage.hpp>
#include <filesystem>
#include <models/downloads/registry.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vm::engine::cmd::model_downloads {

// The names one kind's download commands answer under, and its list command (named in the refusal of
// a download whose terms were not accepted).
struct Names {
    std::string_view download;
    std::string_view cancel;
    std::string_view list;
};

EngineError no_download(std::string_view command);
EngineError not_accepted(const Names& names);

// The row of one download: {id, from, state} with the bytes of a running or installing download, the
// path of an arrived one or the error of a failed one.
template <class State>
json::Value row(const std::string& id, std::optional<std::string> from, const State& state) {
    json::Value out = json::Value::object();
    out.set("id", id);
    out.set("from", from ? json::Value(std::move(*from)) : json::Value());
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, models::downloads::Running>) {
                out.set("state", "running");
                out.set("bytes", s.bytes);
                out.set("total", s.total);
            } else if constexpr (std::is_same_v<T, models::downloads::Done>) {
                out.set("state", "done");
                out.set("path", s.path.string());
            } else if constexpr (std::is_same_v<T, models::downloads::Installing>) {
                out.set("state", "installing");
                out.set("bytes", s.bytes);
                out.set("total", s.total);
            } else if constexpr (std::is_same_v<T, models::downloads::Installed>) {
                out.set("state", "installed");
            } else if constexpr (std::is_same_v<T, models::downloads::Failed>) {
                out.set("state", "failed");
                out.set("error", s.message);
            } else {
                out.set("state", "cancelled");
            }
        },
        state);
    return out;
}

// `download`: checks the id, the models folder, the model's download record, the accepted terms and
// that the model is not installed yet, in that order, then starts the download: {started, from}.
// `source(id)` gives the record, `host(record)` the host it is fetched from.
template <class Registry, class Source, class Host, class IsInstalled>
CommandResult start(const Names& names, const json::Value& p, Registry& registry,
                    const std::optional<std::filesystem::path>& dir, std::string_view nowhere, Source source,
                    Host host, IsInstalled is_installed) {
    const auto id = str_param(p, "id");
    if (!id) return base::unexpected(bad(names.download, "missing `id`"));
    if (!dir) return base::unexpected(bad(names.download, std::string(nowhere)));
    auto record = source(*id);
    if (!record) return base::unexpected(no_download(names.download));
    const auto* acknowledged = p.find("acknowledged");
    if (acknowledged == nullptr || !acknowledged->is_bool() || !acknowledged->as_bool())
        return base::unexpected(not_accepted(names));
    if (is_installed(*dir, *id))
        return base::unexpected(bad(names.download, "that model is already installed"));
    const std::string from = host(*record);
    if (auto started = registry.start(std::move(*record), *dir); !started)
        return base::unexpected(bad(names.download, started.error()));
    json::Value out = json::Value::object();
    out.set("started", *id);
    out.set("from", from);
    return out;
}

// `downloads`: {downloads: rows, running}, the rows made by `make_row(id, state)`.
template <class Registry, class MakeRow>
json::Value listing(const Registry& registry, MakeRow make_row) {
    const auto listed = registry.snapshot();
    json::Value rows = json::Value::array();
    for (const auto& [id, state] : listed) rows.push_back(make_row(id, state));
    json::Value out = json::Value::object();
    out.set("downloads", std::move(rows));
    // From the same reading as the rows: a download that ended between two readings was listed as
    // running beside "running": false.
    out.set("running", std::ranges::any_of(listed, [](const auto& entry) {
                return std::holds_alternative<models::downloads::Running>(entry.second);
            }));
    return out;
}

// The stage of each download of `ids`, in their order, from one reading of the registry, as its listing
// would show it.
template <class Registry>
std::vector<DownloadStage> stages(const Registry& registry, std::span<const std::string> ids) {
    const auto listed = registry.snapshot();
    std::vector<DownloadStage> out;
    out.reserve(ids.size());
    for (const std::string& id : ids) {
        const auto found = std::ranges::find(listed, id, [](const auto& entry) { return entry.first; });
        if (found == listed.end()) {
            out.push_back(DownloadStage::ended);
            continue;
        }
        out.push_back(std::visit(
            [](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, models::downloads::Running> ||
                              std::is_same_v<T, models::downloads::Done> ||
                              std::is_same_v<T, models::downloads::Installing>)
                    return DownloadStage::under_way;
                else if constexpr (std::is_same_v<T, models::downloads::Installed>)
                    return DownloadStage::installed;
                else
                    return DownloadStage::ended;
            },
            found->second));
    }
    return out;
}

// `downloadCancel`: {discarded}.
template <class Registry>
CommandResult cancel(const Names& names, Registry& registry, const json::Value& p) {
    const auto id = str_param(p, "id");
    if (!id) return base::unexpected(bad(names.cancel, "missing `id`"));
    json::Value out = json::Value::object();
    out.set("discarded", registry.discard(*id));
    return out;
}

}  // namespace vm::engine::cmd::model_downloads
