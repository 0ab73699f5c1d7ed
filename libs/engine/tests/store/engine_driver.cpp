// A command-line driver of the engine session: opens a library folder and runs JSON lines from
// standard input, printing one JSON line per input line on standard output.
//
//   engine_driver <library folder>
//   {"command": "library.preferences", "params": {"cacheMb": 512}}   -> {"ok": {...}}
//   {"step": "addPhotos", "count": 3}                                 -> {"ok": [1, 2, 3]}
//   {"step": "addFiles", "paths": ["/a/b.jpg", "/a/c.dng"]}           -> {"ok": [4, 5]}
//   {"step": "rate", "id": 2, "rating": 4}                            -> {"ok": null}
//   {"step": "select", "ids": [4, 5], "active": 4}                    -> {"ok": null}
//   {"step": "rename", "ids": [4], "template": "{name}_x", "start": 1}  -> {"ok": {"changed": 1}}
//   {"step": "importPrepare", "paths": ["/card"], "mode": "copy", "destination": "/lib/in"}
//                                                      -> {"ok": {"ready": [...], "report": {...}}}
//   anything that fails                                               -> {"error": "text"}
//
// Commands go through Session::execute. The two steps run through Session::run_command like the
// interface's import commits: "addPhotos" adds synthetic photos as one undo step, "addFiles" probes
// real files with the photo sources' prober and adds them as one undo step, "rate" commits a rating,
// "select" sets the selection and its active photo as the interface does, "rename" plans and applies a
// rename from a name template (with "kill": true the process kills itself as soon as the rename
// returned), "importPrepare" scans, plans and transfers files as an import does
// and answers the report of what it prepared, committing nothing (the prepared files are held until the
// driver ends).
// A line is answered only after the step's changes were persisted, so an answer acknowledges them.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <catalog/op.hpp>
#include <cstdio>
#include <engine/import/job.hpp>
#include <engine/rename/plan.hpp>
#include <engine/session/session.hpp>
#include <iostream>
#include <preview/fs_hooks.hpp>
#include <string>

#include "probed_photo.hpp"

namespace {

using namespace vm;
using engine::CommandResult;
using engine::EngineError;
using engine::Session;

constexpr std::uint64_t kMaxPhotosPerStep = 100'000;

CommandResult add_photos(Session& s, const json::Value& line) {
    const json::Value* n = line.find("count");
    if (!n || n->kind() != json::Kind::U64 || n->as_u64() > kMaxPhotosPerStep)
        return base::unexpected(EngineError::message("addPhotos needs a count of 0..100000"));
    return s.run_command("library.import", std::nullopt, [count = n->as_u64()](Session& x) -> CommandResult {
        catalog::Op::Batch batch;
        json::Array ids;
        for (std::uint64_t i = 0; i < count; ++i) {
            catalog::PhotoId id = x.new_photo_id();
            std::string name = fmt::format("IMG_{:05}.jpg", id.value);
            batch.ops.emplace_back(catalog::Op::AddPhoto{catalog::Photo::make(
                id, catalog::Source::file("/photos/" + name), name, "jpeg", 6000, 4000, x.now())});
            ids.emplace_back(id.value);
        }
        if (auto r = x.commit("Import", catalog::Op{std::move(batch)}); !r)
            return base::unexpected(r.error());
        return json::Value(std::move(ids));
    });
}

constexpr std::size_t kMaxFilesPerStep = 1'000;

CommandResult add_files(Session& s, const json::Value& line) {
    const json::Value* paths = line.find("paths");
    if (!paths || !paths->is_array() || paths->as_array().size() > kMaxFilesPerStep)
        return base::unexpected(
            EngineError::message("addFiles needs paths: an array of up to 1000 file paths"));
    std::vector<catalog::Photo> probed;
    for (const json::Value& p : paths->as_array()) {
        if (!p.is_string()) return base::unexpected(EngineError::message("addFiles paths are strings"));
        const std::string& path = p.as_string();
        auto info = preview::files::fs_hooks().prober(path);
        if (!info)
            return base::unexpected(
                EngineError::message(fmt::format("can't probe {}: {}", path, info.error())));
        probed.push_back(engine::test_files::probed_photo(catalog::PhotoId{}, path, *info, s.now()));
    }
    return s.run_command("library.import", std::nullopt, [&](Session& x) -> CommandResult {
        catalog::Op::Batch batch;
        json::Array ids;
        for (catalog::Photo& photo : probed) {
            photo.id = x.new_photo_id();
            ids.emplace_back(photo.id.value);
            batch.ops.emplace_back(catalog::Op::AddPhoto{std::move(photo)});
        }
        if (auto r = x.commit("Import", catalog::Op{std::move(batch)}); !r)
            return base::unexpected(r.error());
        return json::Value(std::move(ids));
    });
}

CommandResult import_prepare(Session& s, const json::Value& line) {
    const json::Value* paths = line.find("paths");
    const json::Value* mode = line.find("mode");
    const json::Value* destination = line.find("destination");
    if (!paths || !paths->is_array() || !mode || !mode->is_string() ||
        (destination && !destination->is_string()))
        return base::unexpected(
            EngineError::message("importPrepare needs paths, a mode and an optional destination"));
    engine::import::ImportOptions options;
    const std::string& word = mode->as_string();
    options.mode = word == "move"   ? engine::import::ImportMode::Move
                   : word == "copy" ? engine::import::ImportMode::Copy
                                    : engine::import::ImportMode::Add;
    if (destination) options.destination = destination->as_string();
    auto job = engine::import::ImportJob::make(s, options);
    if (!job) return base::unexpected(EngineError::message(job.error()));
    std::vector<std::filesystem::path> sources;
    for (const json::Value& p : paths->as_array())
        if (p.is_string()) sources.emplace_back(p.as_string());
    const auto files = engine::import::ImportJob::expand(*job, sources);
    const std::atomic<bool> cancel{false};
    auto prepared = engine::import::ImportJob::prepare_files(*job, files.files, cancel);
    engine::import::ImportReport report;
    report.scanned = prepared.scanned;
    json::Array ready;
    for (auto& item : prepared.items) {
        if (auto* d = std::get_if<engine::import::Duplicate>(&item))
            report.duplicates.push_back(*d);
        else if (auto* k = std::get_if<engine::import::Kept>(&item))
            report.kept.push_back(*k);
        else if (auto* f = std::get_if<engine::import::Failed>(&item))
            report.failed.emplace_back(f->path, f->error);
        else if (auto* r = std::get_if<std::unique_ptr<engine::import::ReadyFile>>(&item))
            ready.emplace_back((*r)->path.string());
    }
    // The prepared files stay as an import's do while it commits: a preparation given up removes them.
    static std::vector<engine::import::Prepared> held;
    held.push_back(std::move(prepared));
    json::Value out = json::Value::object();
    out.set("ready", std::move(ready));
    out.set("report", engine::import::to_json(report));
    return out;
}

CommandResult rate(Session& s, const json::Value& line) {
    const json::Value* id = line.find("id");
    const json::Value* rating = line.find("rating");
    if (!id || id->kind() != json::Kind::U64 || !rating || rating->kind() != json::Kind::U64 ||
        rating->as_u64() > 5)
        return base::unexpected(EngineError::message("rate needs an id and a rating of 0..5"));
    return s.run_command("photo.rate", std::nullopt, [&](Session& x) -> CommandResult {
        catalog::Op op{catalog::Op::SetRating{catalog::PhotoId{id->as_u64()},
                                              static_cast<std::uint8_t>(rating->as_u64())}};
        if (auto r = x.commit("Rate", std::move(op)); !r) return base::unexpected(r.error());
        return json::Value();
    });
}

CommandResult select(Session& s, const json::Value& line) {
    const json::Value* ids = line.find("ids");
    const json::Value* active = line.find("active");
    if (!ids || !ids->is_array() || (active && active->kind() != json::Kind::U64))
        return base::unexpected(EngineError::message("select needs ids and an optional active id"));
    return s.run_command("library.select", std::nullopt, [&](Session& x) -> CommandResult {
        vm::engine::Selection next;
        for (const json::Value& id : ids->as_array())
            if (id.kind() == json::Kind::U64) next.ids.push_back(catalog::PhotoId{id.as_u64()});
        if (active) next.active = catalog::PhotoId{active->as_u64()};
        x.select(std::move(next));
        return json::Value();
    });
}

CommandResult rename(Session& s, const json::Value& line) {
    const json::Value* ids = line.find("ids");
    const json::Value* tmpl = line.find("template");
    const json::Value* start = line.find("start");
    const json::Value* kill = line.find("kill");
    if (!ids || !ids->is_array() || !tmpl || !tmpl->is_string() ||
        (start && start->kind() != json::Kind::U64))
        return base::unexpected(EngineError::message("rename needs ids, a template and an optional start"));
    std::vector<catalog::PhotoId> targets;
    for (const json::Value& id : ids->as_array())
        if (id.kind() == json::Kind::U64) targets.push_back(catalog::PhotoId{id.as_u64()});
    const bool die = kill && kill->is_bool() && kill->as_bool();
    return s.run_command("photo.rename", std::nullopt, [&](Session& x) -> CommandResult {
        auto plans = x.plan_rename(targets, tmpl->as_string(), start ? start->as_u64() : 1);
        auto changed = x.apply_rename(plans);
        if (!changed) return base::unexpected(changed.error());
        if (die) ::kill(::getpid(), SIGKILL);
        json::Value out = json::Value::object();
        out.set("changed", *changed);
        return out;
    });
}

CommandResult run_line(Session& s, std::string_view text) {
    auto line = json::parse(text);
    if (!line) return base::unexpected(EngineError::message(line.error().to_string()));
    if (const json::Value* command = line->find("command"); command && command->is_string()) {
        const json::Value* params = line->find("params");
        return s.execute(command->as_string(), params ? *params : json::Value());
    }
    if (const json::Value* step = line->find("step"); step && step->is_string()) {
        if (step->as_string() == "addPhotos") return add_photos(s, *line);
        if (step->as_string() == "addFiles") return add_files(s, *line);
        if (step->as_string() == "rate") return rate(s, *line);
        if (step->as_string() == "select") return select(s, *line);
        if (step->as_string() == "rename") return rename(s, *line);
        if (step->as_string() == "importPrepare") return import_prepare(s, *line);
        return base::unexpected(EngineError::message(fmt::format("unknown step `{}`", step->as_string())));
    }
    return base::unexpected(
        EngineError::message("a line holds {\"command\", \"params\"} or {\"step\", ...}"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <library folder>\n", argv[0]);
        return 2;
    }
    Session session;
    session.with_fs(preview::files::fs_hooks());
    auto opened = session.open_library(argv[1]);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
        return 1;
    }
    for (const auto& w : session.take_library_warnings()) std::fprintf(stderr, "warning: %s\n", w.c_str());
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.empty()) continue;
        auto r = run_line(session, text);
        json::Value out = json::Value::object();
        if (r)
            out.set("ok", std::move(*r));
        else
            out.set("error", r.error().to_string());
        std::cout << json::to_string(out) << '\n' << std::flush;
        session.persist_if_dirty();
    }
    auto closed = session.close_library();
    if (!closed) {
        std::fprintf(stderr, "%s\n", closed.error().to_string().c_str());
        return 1;
    }
    return 0;
}
