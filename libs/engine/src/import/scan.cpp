/*
 * Lists the files an import would take and marks those already known by path or by content.
 * ScanInput::make copies what the scan needs out of the session, so scan_with works without the
 * session. scan_with answers files in the catalog from that copy, reuses cached probes where it
 * can and probes the rest. The probes go back in ScanOutput, whose keep_probes hands them to the
 * session.
 */
#include <sys/stat.h>

#include <base/utf8.hpp>
#include <engine/import/options.hpp>
#include <engine/import/scan.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/memory.hpp>

#include "messages.hpp"
#include "session/open_library.hpp"
#include "session/work_state.hpp"

namespace vm::engine::import {
namespace {

// A path that ends in a slash, such as "/photos/", has an empty filename; the whole path then
// serves as the name.
std::string name_of(const std::filesystem::path& path) {
    const auto name = path.filename();
    return name.empty() ? path_text(path) : path_text(name);
}

json::Value optional_text(const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

json::Value to_json(const ImportCandidate& c) {
    json::Object o;
    o.set("path", c.path);
    o.set("name", c.name);
    o.set("format", c.format);
    // The enum's value is the index, so kMediaKindWords must keep the order of MediaKind.
    o.set("kind", std::string(catalog::kMediaKindWords[static_cast<std::size_t>(c.kind)]));
    o.set("width", c.width);
    o.set("height", c.height);
    o.set("fileSize", c.file_size);
    o.set("captured", optional_text(c.captured));
    o.set("duplicate", optional_text(c.duplicate));
    o.set("existing", c.existing ? json::Value(c.existing->value) : json::Value(nullptr));
    o.set("error", optional_text(c.error));
    // Unlike the optional fields above, which become null, these two keys are left out when unset,
    // as for a photo already in the catalog or a file whose probe failed.
    if (c.preview_only) o.set("previewOnly", *c.preview_only);
    if (c.damaged) o.set("damaged", *c.damaged);
    return o;
}

json::Value to_json(const std::vector<ImportCandidate>& candidates) {
    json::Array out;
    out.reserve(candidates.size());
    for (const auto& c : candidates) out.push_back(to_json(c));
    return out;
}

void ScanOutput::keep_probes(Session& session) {
    WorkState{session}.keep_scan_results(std::move(probe_cache));
    probe_cache.clear();
}

ScanInput ScanInput::make(const Session& session, std::vector<std::filesystem::path> paths,
                          ProbeCache cache) {
    ScanInput input;
    if (session.library_on_disk()) input.library = OpenLibrary{session}.dir();
    for (const auto& [id, photo] : session.catalog().photos) {
        if (const auto* path = photo->source.path()) {
            // A photo with a path gets its finished answer here, so the scan need not probe it.
            // The name is left to scan_with, which takes it from the file found.
            ImportCandidate c;
            c.path = *path;
            c.format = photo->format;
            c.kind = photo->kind;
            c.width = photo->width;
            c.height = photo->height;
            c.file_size = photo->file_size;
            c.captured = photo->captured;
            c.duplicate = "path";
            c.existing = id;
            input.known_paths[normal(*path)] = KnownCandidate{id, std::move(c)};
        }
        // Outside the path test, so a photo without a path still counts for content duplicates.
        // When two photos share a hash, the one visited last is kept.
        if (photo->content_hash) input.known_hashes[*photo->content_hash] = id;
    }
    input.probe = preview::files::fs_hooks().prober;
    input.probe_cache = std::move(cache);
    input.paths = std::move(paths);
    return input;
}

ScanOutput scan_with(ScanInput input, const std::vector<std::filesystem::path>& paths,
                     ScanProgress& progress) {
    const auto files = expand_within(paths, input.library, kDepthLimit, kEntryLimit).files;
    std::vector<std::filesystem::path> fresh;
    for (const auto& file : files)
        if (!input.known_paths.contains(normal(file))) fresh.push_back(file);
    progress.total.store(fresh.size());

    std::vector<std::optional<ProbeResult>> results(fresh.size());
    std::vector<std::filesystem::path> to_probe;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        auto cached = input.probe_cache.extract(fresh[i].native());
        if (!cached.empty()) {
            struct stat st {};
            // A file that stat cannot reach keeps its cached probe; one that it can reach is
            // probed again if it changed since.
            const bool readable = ::stat(fresh[i].c_str(), &st) == 0;
            if (!readable || unchanged_since_probe(fresh[i], cached.mapped())) {
                results[i] = std::move(cached.mapped());
                continue;
            }
        }
        to_probe.push_back(fresh[i]);
    }
    progress.done.store(fresh.size() - to_probe.size());
    auto probed = probe_all(input.probe ? &*input.probe : nullptr, to_probe, progress, input.cores);
    // Empty results are filled in the order to_probe was built: with a, b, c fresh and b cached,
    // to_probe is a, c, so probed[0] goes to a and probed[1] to c.
    std::size_t next = 0;
    for (auto& r : results)
        if (!r)
            r = next < probed.size() ? std::move(probed[next++]) : base::unexpected(std::string(kNotProbed));
    preview::memory::release();

    // An id stands for content of a catalog photo, nullopt for content first met in this scan. The
    // second of two equal new files is thus a duplicate whose `existing` is null.
    std::unordered_map<std::string, std::optional<catalog::PhotoId>> hashes;
    for (const auto& [hash, id] : input.known_hashes) hashes.emplace(hash, id);
    ScanOutput out;
    out.candidates.reserve(files.size());
    std::size_t fresh_index = 0;
    for (const auto& file : files) {
        if (auto known = input.known_paths.find(normal(file)); known != input.known_paths.end()) {
            ImportCandidate c = known->second.candidate;
            c.name = name_of(file);
            out.candidates.push_back(std::move(c));
            continue;
        }
        ImportCandidate c;
        c.path = path_text(file);
        c.name = name_of(file);
        // Advances for unknown files alone, which must be the same ones, in the same order, that
        // the first loop put in `fresh`.
        auto& result = results[fresh_index++];
        if (!result || !*result) {
            c.error = result ? result->error() : std::string(kNotProbed);
            out.candidates.push_back(std::move(c));
            continue;
        }
        preview::ProbeInfo& info = **result;
        c.format = info.format;
        c.kind = info.raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
        c.width = info.width;
        c.height = info.height;
        c.file_size = info.file_size;
        c.captured = info.captured;
        c.preview_only = info.preview_only;
        c.damaged = info.damaged;
        if (!info.content_hash.empty()) {
            if (auto seen = hashes.find(info.content_hash); seen != hashes.end()) {
                c.duplicate = "content";
                c.existing = seen->second;
            } else {
                hashes.emplace(info.content_hash, std::nullopt);
            }
        }
        // Comes after the hash test because it moves info away, and the fields and the hash are
        // read from it above.
        out.probe_cache[file.native()] = std::move(info);
        out.candidates.push_back(std::move(c));
    }
    return out;
}

}  // namespace vm::engine::import
