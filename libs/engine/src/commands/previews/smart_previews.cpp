// Smart previews: "library.smartPreviews" builds (or discards) them in the foreground or on the worker
// "vm-smart-previews", "photo.smartPreview" tells whether a photo has one, and
// "library.smartPreviewsLocation" reports and changes their folder.

#include <fmt/format.h>
#include <sys/stat.h>

#include <base/fault.hpp>
#include <base/log.hpp>
#include <catalog/safe_file.hpp>
#include <engine/commands/previews/previews.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/media_cache.hpp>
#include <preview/smart_preview.hpp>
#include <string_view>
#include <system_error>

#include "previews_handlers.hpp"
#include "session/open_library.hpp"

namespace vm::engine::cmd::previews {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSmart = "library.smartPreviews";
constexpr std::string_view kStatus = "photo.smartPreview";
constexpr std::string_view kLocation = "library.smartPreviewsLocation";
constexpr std::string_view kSmartThread = "vm-smart-previews";
constexpr std::string_view kLogTarget = "velmora_engine::cmd::previews";
constexpr std::string_view kNeedsLibrary = "smart previews need a library on disk";
constexpr std::string_view kOwnFolder = "Smart Previews";
// Smart previews are made from the middle source tier (a long edge of 2,560 pixels).
constexpr std::uint8_t kSmartTier = 1;

// Only a JSON `true` counts: a missing key, the text "true" and the number 1 all read as false.
bool smart_is_true(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v && v->is_bool() && v->as_bool();
}

// The folder smart previews are written to and read from; none without a library on disk.
std::optional<fs::path> smart_dir(Session& s) {
    // The media cache is asked for its folder after this check, so every caller can take an empty
    // result to mean that there is no library on disk.
    if (!s.library_on_disk()) return std::nullopt;
    return s.media().smart_dir();
}

// Joins onto the open library's folder, so callers must check library_on_disk() first, as
// location_json and located do.
fs::path own_folder(const Session& s) {
    return OpenLibrary{s}.dir() / kOwnFolder;
}

// Cuts blanks from both ends and keeps those inside. For "  /mnt/x\n" `from` is 2 and `to` is 7,
// so six characters, "/mnt/x", remain. Text of blanks alone gives an empty string, which located
// treats as no path at all.
std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const auto from = text.find_first_not_of(kBlank);
    if (from == std::string_view::npos) return {};
    const auto to = text.find_last_not_of(kBlank);
    return std::string(text.substr(from, to - from + 1));
}

// Whether two paths name the same folder by their components (empty and "." components aside).
bool same_folder(const fs::path& a, const fs::path& b) {
    // "/a/./b/" and "/a/b" both become "/", "a", "b" and so match. The disk is not consulted: the
    // folders need not exist, ".." stays a component, and a link differs from its target.
    const auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const fs::path& part : p)
            if (!part.empty() && part != ".") out.push_back(part);
        return out;
    };
    return parts(a) == parts(b);
}

// stat follows links, so a link whose target is gone counts as unreachable, as does a path that
// cannot be examined for any other reason.
bool reachable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Ends the run when the folder cannot take smart previews.
std::optional<std::string> folder_problem(const fs::path& folder, bool custom) {
    // Of the two kinds, the library's own folder is the one created here on demand; a folder the
    // user chose goes to check_writable instead.
    if (custom) return preview::smart::check_writable(folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The error code decides, not the return value: create_directories also returns false when the
    // folder is already there, which is fine here.
    if (ec) return fmt::format("{}: {}", folder.string(), ec.message());
    return std::nullopt;
}

// Writes one item's smart preview; the photo's failure text, or nothing.
std::optional<std::string> write_one(const SmartItem& item) {
    // smart() leaves the source empty when the media cache offers none, and also for a discard
    // run, which does not get here.
    if (!item.source) return std::string("nothing to build from");
    auto decoded = preview::load_source(*item.source);
    if (!decoded) return std::move(decoded.error());
    auto bytes =
        preview::smart::encode(*decoded->image, decoded->info_or(pipeline::SourceInfo{}).camera_tone);
    if (!bytes) return std::move(bytes.error());
    // The view borrows the storage of `bytes`, which therefore has to stay alive until the write
    // has returned.
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = catalog::safe_file::write_atomic(item.path, view); !written)
        return fmt::format("{}: {}", item.path.string(), written.error().message);
    return std::nullopt;
}

json::Value counts_json(const SmartCounts& counts) {
    json::Value failed = json::Value::array();
    // Each failure becomes a two-element array of id and message, so "failed" looks like [[12,
    // "nothing to build from"]] and is an empty array when nothing failed.
    for (const auto& [id, message] : counts.failed) {
        json::Value pair = json::Value::array();
        pair.push_back(id.value);
        pair.push_back(message);
        failed.push_back(std::move(pair));
    }
    json::Value out = json::Value::object();
    out.set("built", counts.built);
    out.set("repaired", counts.repaired);
    out.set("removed", counts.removed);
    out.set("failed", std::move(failed));
    return out;
}

}  // namespace

// Does the work for both modes of smart(). `record` is null in the foreground; in the background
// it carries progress out and the cancel request in. Trouble with the hold or the folder ends the
// run with an error, while trouble with a single photo is listed in `failed` and the run goes on.
// A cancelled run returns the counts reached so far as a success.
base::expected<SmartCounts, std::string> smart_run(const fs::path& folder, bool custom, bool discard,
                                                   std::vector<SmartItem> items,
                                                   const catalog::FolderHold& hold, PreviewBuild* record) {
    SmartCounts counts;
    // Checked before folder_problem, which may create the folder: nothing on disk may be touched
    // once the hold on the library is lost.
    if (auto held = catalog::check_hold(hold); !held)
        return base::unexpected(std::move(held.error().message));
    const auto cancelled = [record] { return record && record->cancelled.load(); };
    const auto count_done = [record] {
        if (record) record->done.fetch_add(1);
    };
    if (discard) {
        for (const SmartItem& item : items) {
            if (cancelled()) break;
            // Checked again for each item because a run can be long and the hold may go meanwhile.
            // The error replaces the counts, but files already removed stay removed.
            if (auto held = catalog::check_hold(hold); !held)
                return base::unexpected(std::move(held.error().message));
            std::error_code ec;
            // A file that was not there, or that could not be removed, is not counted as removed,
            // yet it still counts towards `done`.
            if (fs::remove(item.path, ec)) ++counts.removed;
            count_done();
        }
        return counts;
    }
    if (auto problem = folder_problem(folder, custom)) return base::unexpected(std::move(*problem));
    for (const SmartItem& item : items) {
        if (cancelled()) break;
        if (auto held = catalog::check_hold(hold); !held)
            return base::unexpected(std::move(held.error().message));
        std::error_code ec;
        const bool existed = fs::exists(item.path, ec);
        // A preview that is already valid is kept and counts as built, so repeating the command
        // decodes just the photos whose preview is missing or damaged. With one valid, one
        // missing, one damaged and one undecodable photo the result is built 3, repaired 1, failed
        // 1, and `done` reaches 4.
        if (existed && preview::smart::is_valid(item.path)) {
            ++counts.built;
            count_done();
            continue;
        }
        // A fault while decoding or encoding one photo is that photo's failure.
        auto written = base::catch_fault([&] { return write_one(item); });
        // Two layers fold into one: the outer error is the text of a fault, the inner optional is
        // the ordinary failure from write_one. Empty means that the file was written.
        std::optional<std::string> failure = written ? std::move(*written) : std::move(written.error());
        if (failure) {
            counts.failed.emplace_back(item.id, std::move(*failure));
            if (record) record->failed.fetch_add(1);
        } else {
            ++counts.built;
            // `existed` was read before the write; afterwards the file is there in either case and
            // a repair could not be told from a first build.
            if (existed) {
                ++counts.repaired;
                if (record) record->repaired.fetch_add(1);
            }
        }
        count_done();
    }
    return counts;
}

// Resolves everything that needs the session (folder, photos, sources, hold) on the calling
// thread, then hands plain values to smart_run, either directly or through a worker. The
// foreground answers with the final counts, the background with the record's state just after the
// start.
CommandResult smart(Session& s, const json::Value& params) {
    const std::optional<fs::path> folder = smart_dir(s);
    if (!folder) return base::unexpected(bad(kSmart, std::string(kNeedsLibrary)));
    const bool discard = smart_is_true(params, "discard");
    const bool background = smart_is_true(params, "background");
    if (background && s.preview_build() && s.preview_build()->running())
        return base::unexpected(bad(kSmart, "a preview build is already running"));

    preview::MediaCache& media = s.media();
    std::vector<SmartItem> items;
    for (catalog::PhotoId id : chosen_photos(s, params, false)) {
        const std::shared_ptr<const catalog::Photo> p = s.catalog().photo(id);
        // Photos that are gone from the catalog or have no source path are passed over, so they
        // are neither failures nor part of `total`.
        if (!p || !p->source.path()) continue;
        SmartItem item{id, *folder / preview::smart::file_name(*p), std::nullopt};
        // Discarding needs the file name alone, so the source lookup is left out.
        if (!discard) item.source = media.source_ref_with(*p, kSmartTier, true);
        items.push_back(std::move(item));
    }
    const bool custom = s.prefs().smart_previews_dir.has_value();

    if (!background) {
        auto counts = smart_run(*folder, custom, discard, std::move(items), s.library_hold(), nullptr);
        if (!counts) return base::unexpected(bad(kSmart, std::move(counts.error())));
        return counts_json(*counts);
    }
    auto record = std::make_shared<PreviewBuild>();
    record->what = discard ? "discarding smart previews" : "smart previews";
    record->total = items.size();
    // The worker's lambda is not mutable, so a vector captured by value would be const and could
    // only be copied. Through the pointer the body can move the items out, which also means that
    // it may run just once.
    auto shared_items = std::make_shared<std::vector<SmartItem>>(std::move(items));
    // Everything is captured by value, because smart() returns while the worker is still running;
    // the body refers neither to the session nor to this frame.
    auto body = [record, shared_items, folder = *folder, custom, discard, hold = s.library_hold()] {
        auto ran = base::catch_fault(
            [&] { return smart_run(folder, custom, discard, std::move(*shared_items), hold, record.get()); });
        // Gathers both kinds of end in one text: a fault caught around the whole run, and an error
        // that smart_run returned.
        std::optional<std::string> problem;
        if (!ran)
            problem = std::move(ran.error());
        else if (!*ran)
            problem = std::move(ran->error());
        if (problem) {
            base::log::record(base::log::Level::Warn, kLogTarget, "{}: {}", kSmart, *problem);
            record->set_error(std::move(*problem));
        }
        // Set last and on every path, so whoever sees `finished` also finds the error text in
        // place.
        record->finished.store(true);
    };
    auto started = start_worker(s, kSmart, kSmartThread, record, std::move(body));
    if (!started) return base::unexpected(std::move(started.error()));
    return record->json();
}

// The file must pass is_valid, so a damaged preview counts as none. The name comes from the same
// file_name call that smart() uses for writing; the two must stay in step.
bool has_smart_preview(Session& s, catalog::PhotoId id) {
    const std::shared_ptr<const catalog::Photo> p = s.catalog().photo(id);
    if (!p) return false;
    const std::optional<fs::path> folder = smart_dir(s);
    return folder && preview::smart::is_valid(*folder / preview::smart::file_name(*p));
}

// Answers for the first target alone, even when several are selected. "originalOnline" stays true
// when there is no source path to test.
CommandResult smart_status(Session& s, const json::Value& params) {
    std::vector<catalog::PhotoId> targets = s.targets(params);
    if (targets.empty()) return base::unexpected(bad(kStatus, "no photo"));
    const catalog::PhotoId id = targets.front();
    bool online = true;
    if (const std::shared_ptr<const catalog::Photo> p = s.catalog().photo(id))
        if (const auto path = p->source.path()) online = reachable(*path);
    json::Value out = json::Value::object();
    out.set("smartPreview", has_smart_preview(s, id));
    out.set("originalOnline", online);
    return out;
}

// Also serves as the answer of located, which adds its own keys. "path" and "default" are null
// without a library on disk.
json::Value location_json(Session& s) {
    const std::optional<fs::path> folder = smart_dir(s);
    const bool custom = s.prefs().smart_previews_dir.has_value();
    json::Value out = json::Value::object();
    out.set("path", folder ? json::Value(folder->string()) : json::Value());
    out.set("default", s.library_on_disk() ? json::Value(own_folder(s).string()) : json::Value());
    out.set("custom", custom);
    std::error_code ec;
    // The library's own folder counts as available before it exists, since a build creates it. A
    // custom one must be a directory at this moment; an unmounted drive makes it false.
    out.set("available", folder ? (!custom || fs::is_directory(*folder, ec)) : !custom);
    const preview::smart::Stats stats = folder ? preview::smart::stats(*folder) : preview::smart::Stats{};
    out.set("count", stats.files);
    out.set("bytes", stats.bytes);
    return out;
}

namespace {

// Works in a fixed order: understand the request, test the new folder, settle what happens to
// existing previews, save the preferences, then migrate and switch the media cache. Each refusal
// comes before the first preview is touched. Without `reset` and without a path it merely reports.
CommandResult located(Session& s, const SmartFolderChange& call) {
    const std::optional<fs::path> old_folder = smart_dir(s);
    if (!old_folder) return base::unexpected(bad(kLocation, std::string(kNeedsLibrary)));
    std::optional<std::string> path;
    if (call.path)
        if (std::string text = trimmed(*call.path); !text.empty()) path = std::move(text);
    if (!call.reset && !path) return location_json(s);
    if (!s.library_on_disk()) return base::unexpected(bad(kLocation, std::string(kNeedsLibrary)));

    const fs::path own = own_folder(s);
    fs::path new_folder = own;
    std::optional<std::string> custom;
    if (!call.reset) {
        const fs::path wanted(*path);
        if (!wanted.is_absolute())
            return base::unexpected(bad(kLocation, "path must be an absolute folder path"));
        // Naming the library's own folder leaves `custom` empty, which stores the same preference
        // as a reset.
        if (!same_folder(wanted, own)) {
            new_folder = wanted;
            custom = *path;
        }
    }
    if (same_folder(new_folder, *old_folder)) return location_json(s);
    if (auto problem = preview::smart::check_writable(new_folder))
        return base::unexpected(bad(kLocation, std::move(*problem)));

    preview::smart::Existing choice = preview::smart::Existing::Leave;
    // An unknown word is refused even when the old folder is empty. Without a word, previews in
    // the old folder make the call fail with a question to the caller; an empty folder goes on
    // with Leave.
    if (call.existing) {
        auto parsed = preview::smart::parse_existing(*call.existing);
        if (!parsed) return base::unexpected(bad(kLocation, "existing must be move, leave or discard"));
        choice = *parsed;
    } else if (const std::uint64_t held = preview::smart::stats(*old_folder).files; held > 0) {
        return base::unexpected(bad(
            kLocation, fmt::format("{} smart preview(s) are in {}: pass existing = move, leave or discard",
                                   held, old_folder->string())));
    }
    // The folder is the library's once its preferences hold it: a refused write moves, leaves or
    // discards nothing.
    if (auto saved = s.edit_prefs([&](PrefsFile& p) { p.smart_previews_dir = std::move(custom); }); !saved)
        return base::unexpected(std::move(saved.error()));
    // `old_folder` was read at the top, before the change, and still names the place to migrate
    // from. Files that fail are reported under "failed"; the new location stands regardless.
    const preview::smart::Migrated migrated = preview::smart::migrate(*old_folder, new_folder, choice);
    // Has to precede location_json, which reads the folder back from the media cache and would
    // otherwise report the old one.
    s.media().set_smart_dir(new_folder);

    json::Value out = location_json(s);
    out.set("handled", migrated.handled);
    json::Value failed = json::Value::array();
    for (const std::string& text : migrated.failures) failed.push_back(text);
    out.set("failed", std::move(failed));
    return out;
}

}  // namespace

// Texts of another type are left out.
CommandResult smart_location(Session& s, const json::Value& params) {
    return located(s, {.reset = smart_is_true(params, "reset"),
                       .path = str_param(params, "path"),
                       .existing = str_param(params, "existing")});
}

// The typed twin of smart_location. The form repeats the call under the keys that smart_location
// reads, leaving out what is unset, while the work itself uses `call` directly.
CommandResult smart_previews_location(Session& s, const SmartFolderChange& call) {
    json::Value form = json::Value::object();
    if (call.reset) form.set("reset", true);
    if (call.path) form.set("path", *call.path);
    if (call.existing) form.set("existing", *call.existing);
    return run_typed(s, kLocation, std::move(form),
                     [&call](Session& session) { return located(session, call); });
}

}  // namespace vm::engine::cmd::previews
