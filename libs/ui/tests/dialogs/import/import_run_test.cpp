// The import run over real JPEG copies: a dialog scan, the run on its worker with batched commits,
// one undo step, the report toasts, cancel, duplicates shown, automatic imports and browsing.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <base/channel.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <engine/commands/library/library_import.hpp>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/session_setup.hpp>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sys_calls.hpp>
#include <thread>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>

#include "app_frames.hpp"
#include "import_app.hpp"

namespace vm::ui::dialogs::import {
namespace {

using engine::cmd::library::ImportAsk;
using engine::import::ImportMode;
using testing::ImportApp;

// An ask with the given mode and the default for every other choice.
ImportAsk asking(ImportMode mode) {
    ImportAsk ask;
    ask.mode = mode;
    return ask;
}

// Gives a pointer into the app's own dialog state, or null when no dialog is open or the open one
// is of another kind. Tests that change the dialog copy it first, because opening a dialog
// replaces the state it points into.
ImportDialog* open_import(shell::VelmoraApp& app) {
    if (!app.state().dialog) return nullptr;
    auto* d = dialogs::open_dialog_of(app.state())->get_if<dialogs::import::Import>();
    return d == nullptr ? nullptr : &const_cast<dialogs::import::Import*>(d)->get();
}

// The usual end of a wait: both tasks are gone. A scan that ended by opening its dialog counts as
// idle too.
bool idle(shell::VelmoraApp& app) {
    return !dialogs::long_ops(app).import && !dialogs::long_ops(app).scan;
}

// `n` distinct photos in the card: its first JPEG with a different trailer after its end marker.
std::vector<std::string> distinct_copies(const ImportApp& f, std::size_t n) {
    // The whole file is read once, in binary mode, and the same bytes are written for each copy.
    std::ifstream in(f.files.front(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto folder = f.base / "many";
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) {
        // The number is padded to four digits, as in IMG_0007.jpg, so that order by name is also
        // order by number.
        paths.push_back((folder / fmt::format("IMG_{:04}.jpg", i)).string());
        // Without the trailer the copies would be alike byte for byte and could be taken for
        // duplicates of each other. The stream is a temporary, so each file is closed before the
        // next one is begun.
        std::ofstream(paths.back(), std::ios::binary) << bytes << fmt::format("trailer {}", i);
    }
    return paths;
}

// Whether the calling thread is the session's journal writer, by its kernel name.
bool on_journal_writer() {
    // Linux thread names take at most 16 bytes with the closing zero, and "velmora-journal" is 15
    // characters, so the buffer holds the full name.
    std::array<char, 16> name{};
    return ::pthread_getname_np(::pthread_self(), name.data(), name.size()) == 0 &&
           std::string_view(name.data()) == "velmora-journal";
}

// On the journal writer, every write after its first data sync fails as on a full disk until the plan
// is healed: with the journal's file already started, the writer's first save goes to disk and the
// second and later ones fail.
class SavesFailAfterTheFirst final : public catalog::sys::FaultPlan {
  public:
    // The plan is in force from construction to destruction. The file layer is given this object's
    // address, which is why it cannot be copied.
    SavesFailAfterTheFirst() { catalog::sys::install(this); }
    ~SavesFailAfterTheFirst() override { catalog::sys::install(nullptr); }
    SavesFailAfterTheFirst(const SavesFailAfterTheFirst&) = delete;
    SavesFailAfterTheFirst& operator=(const SavesFailAfterTheFirst&) = delete;
    int fail(catalog::sys::Call call) override {
        // Returning 0 lets the call go ahead. Other threads are left alone, so the worker's and
        // the test's own files are written as usual.
        if (!on_journal_writer() || healed_) return 0;
        // The sync that arms the plan still succeeds. For write, sync, write the answers are 0, 0
        // and ENOSPC, which leaves exactly the first save on disk.
        if (call == catalog::sys::Call::Sync) armed_ = true;
        if (call == catalog::sys::Call::Write && armed_) {
            // Recorded so that the test can tell that a save really failed and did not pass for
            // lack of a fault.
            failed_ = true;
            return ENOSPC;
        }
        return 0;
    }
    bool failed() const { return failed_; }
    void heal() { healed_ = true; }

  private:
    // Atomic because `fail` runs on the journal writer while the test's thread asks `failed` and
    // calls `heal`.
    std::atomic<bool> armed_ = false;
    std::atomic<bool> failed_ = false;
    std::atomic<bool> healed_ = false;
};

// The journal writer's data syncs wait until the plan is opened (or removed).
class HeldSyncs final : public catalog::sys::FaultPlan {
  public:
    HeldSyncs() { catalog::sys::install(this); }
    ~HeldSyncs() override {
        // Opening comes before the removal: a writer already waiting in `fail` has to be woken,
        // and taking the plan out would not wake it.
        open();
        catalog::sys::install(nullptr);
    }
    HeldSyncs(const HeldSyncs&) = delete;
    HeldSyncs& operator=(const HeldSyncs&) = delete;
    int fail(catalog::sys::Call call) override {
        if (call != catalog::sys::Call::Sync || !on_journal_writer()) return 0;
        std::unique_lock lock(mutex_);
        // Counts the syncs that have arrived and is not lowered again, so `holding` also answers
        // true for a sync that came before it was called.
        ++waiting_;
        // Wakes the test's thread in `holding`; the same condition variable later carries the
        // signal from `open` to the writer.
        changed_.notify_all();
        // The mutex is released during the wait, so `open` can take it. Once `open_` is set, later
        // syncs pass without stopping.
        changed_.wait(lock, [&] { return open_; });
        return 0;
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits up to 10 s until a sync waits; whether one does.
    bool holding() {
        std::unique_lock lock(mutex_);
        // With a predicate, `wait_for` returns the predicate's last value, so a timeout gives
        // false unless a sync arrived at the last moment.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(ImportRun, TheDialogImportsItsTickedFilesAsOneUndoStep) {
    ImportApp f;
    f.app.state().language = kit::Locale::En;
    const std::size_t n = f.files.size();
    ASSERT_GT(n, 8u);  // more than one batch of the smallest size
    ASSERT_TRUE(open(f.app, {f.card.string()}));
    // No frame has run since the first call, so its scan is still held by the app and the second
    // one is refused.
    EXPECT_EQ(open(f.app, {f.card.string()}).error(), "a scan is already running");
    ASSERT_TRUE(f.frames_until([&] { return open_import(f.app) != nullptr; }));
    // A copy is edited and then opened in place of the scanned dialog, so the confirmation goes
    // through the same path as a user's.
    ImportDialog dialog = *open_import(f.app);
    ASSERT_EQ(dialog.candidates.size(), n);
    EXPECT_EQ(dialog.sources, std::vector<std::string>{f.card.string()});
    EXPECT_EQ(dialog.selected_paths().size(), n);
    dialog.click(0, false);  // one file left out
    open_dialog(f.app.state(), dialogs::Dialog{dialogs::import::Import{dialog}});
    const auto started = f.app.confirm_dialog();
    ASSERT_TRUE(started) << started.error();
    // The answer counts the ticked files, one less than the candidates, since the first was
    // unticked.
    EXPECT_EQ(*started->find("importing"), json::Value(std::uint64_t{n - 1}));
    EXPECT_FALSE(f.app.state().dialog);
    // Read before the next frame, while the task is sure to be there; `import` turns null once the
    // run has ended.
    const json::Value status = *f.app.inspect().find("import");
    EXPECT_EQ(*status.find("total"), json::Value(std::uint64_t{n - 1}));
    EXPECT_EQ(*status.find("cancelled"), json::Value(false));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_TRUE(f.app.inspect().find("import")->is_null());
    EXPECT_EQ(f.app.session().catalog().photos.size(), n - 1);
    // The run needs more than one batch, yet the history gains a single step, labelled with the
    // total of all batches.
    ASSERT_EQ(f.app.session().undo().size(), 1u);
    EXPECT_EQ(f.app.session().undo().back().label, fmt::format("Add {} Photos", n - 1));
    EXPECT_EQ(f.toast(), fmt::format("Imported {} photos", n - 1));
    ASSERT_TRUE(f.app.session().active());
    // The first imported photo becomes the active one. Candidate 0 was left out, so that is
    // candidate 1.
    EXPECT_EQ(*f.app.session().catalog().photo(*f.app.session().active())->source.path(),
              dialog.candidates[1].path);
    // One undo takes the whole run back.
    ASSERT_TRUE(f.app.session().undo_step());
    // An undone import may leave no photos or photos marked as deleted; either counts as taken
    // back.
    EXPECT_TRUE(f.app.session().catalog().photos.empty() ||
                std::all_of(f.app.session().catalog().photos.begin(), f.app.session().catalog().photos.end(),
                            [](const auto& p) { return p.second->deleted; }));
}

TEST(ImportRun, TheProgressCountsThePhotosTheLibraryHolds) {
    ImportApp f(1);
    f.app.state().language = kit::Locale::En;
    // More files than the commits of one frame take (four batches of at most 16).
    constexpr std::size_t kFiles = 100;
    auto paths = distinct_copies(f, kFiles);
    ASSERT_TRUE(start_paths(f.app, std::move(paths)));
    f.frame();  // the run starts
    ASSERT_TRUE(dialogs::long_ops(f.app).import && f.app.jobs().job<engine::import::ImportRun>());
    // The counter is fetched once and then polled without frames, so the worker can get ahead
    // while the library stands still.
    const auto prepared = f.app.jobs().job<engine::import::ImportRun>()->done_counter();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // No frame runs in this loop, so nothing is committed here. That builds the gap the test
    // needs: 100 files prepared and far fewer in the library.
    while (prepared->load() < kFiles && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(prepared->load(), kFiles) << "the worker prepares every file ahead of the commits";
    std::size_t frames_shown = 0;
    ASSERT_TRUE(f.frames_until([&] {
        if (const auto& task = dialogs::long_ops(f.app).import) {
            // Read in the same callback as the progress text, so both describe the state after the
            // same frame.
            const std::size_t held = f.app.session().catalog().photos.size();
            unsigned shown = 0, total = 0;
            // Takes both numbers back out of the English line. Anything other than two matches
            // means that the wording changed, and the callback then ends the wait at once with a
            // failure.
            if (std::sscanf(progress_text(*task).c_str(), "Adding photos… %u of %u", &shown, &total) != 2) {
                ADD_FAILURE() << progress_text(*task);
                return true;
            }
            // Were the prepared files counted, the first look would show 100 while one frame
            // commits at most 64.
            EXPECT_LE(shown, held) << "the window counts photos the library does not hold yet";
            EXPECT_EQ(total, kFiles);
            ++frames_shown;
        }
        return idle(f.app);
    }));
    // The checks above sit inside a callback; this proves that they ran at least once.
    EXPECT_GT(frames_shown, 0u);
    EXPECT_EQ(f.app.session().catalog().photos.size(), kFiles);
}

// A run over several frames owns its one undo step: a rating made while it runs stays a step of its
// own, and the run's step holds every photo it brought even when the history is at its cap (995 steps
// before it, more batches than the five places left).
TEST(ImportRun, TheRunsStepHoldsItsBatchesAloneWhateverCameBeforeOrBetween) {
    ImportApp f(1);
    f.app.state().language = kit::Locale::En;
    engine::Session& s = f.app.session();
    constexpr std::size_t kFiles = 100;
    // Derived from the cap, so that the history stays nearly full if the cap changes.
    constexpr std::size_t kEarlier = engine::Session::kUndoMax - 5;
    auto paths = distinct_copies(f, kFiles);
    const std::string first = paths.front();
    ASSERT_TRUE(start_paths(f.app, {first}));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    ASSERT_EQ(s.catalog().photos.size(), 1u);
    const catalog::PhotoId earlier = s.catalog().photos.begin()->first;
    // Neighbouring ratings differ because `i % 5` changes on each turn. With 995 of them the last
    // is 994 % 5 = 4, which is the value the undo below has to bring back.
    for (std::size_t i = 0; i < kEarlier; ++i) {
        json::Value p = json::Value::object();
        json::Value ids = json::Value::array();
        ids.push_back(earlier.value);
        p.set("ids", std::move(ids));
        p.set("rating", static_cast<std::uint64_t>(i % 5));
        ASSERT_TRUE(s.execute("photo.rate", std::move(p)));
    }
    // One step from the first import and one from each rating.
    ASSERT_EQ(s.undo().size(), kEarlier + 1);

    // The first copy is already in the library; without it the run brings the other 99 files.
    paths.erase(paths.begin());
    ASSERT_TRUE(start_paths(f.app, paths));
    f.frame();  // the run starts
    ASSERT_TRUE(dialogs::long_ops(f.app).import && f.app.jobs().job<engine::import::ImportRun>());
    const auto prepared = f.app.jobs().job<engine::import::ImportRun>()->done_counter();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (prepared->load() < paths.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Once the first batches are in, the earlier photo is rated: a step of its own.
    bool rated = false;
    ASSERT_TRUE(f.frames_until([&] {
        const std::size_t held = s.catalog().photos.size();
        // More than one photo means that the run has committed something, and fewer than 100 that
        // it has not finished. The rating therefore falls between two of its batches, and `rated`
        // keeps it to one.
        if (!rated && held > 1 && held < kFiles) {
            json::Value p = json::Value::object();
            json::Value ids = json::Value::array();
            ids.push_back(earlier.value);
            p.set("ids", std::move(ids));
            p.set("rating", std::uint64_t{5});
            EXPECT_TRUE(s.execute("photo.rate", std::move(p)));
            rated = true;
        }
        return idle(f.app);
    }));
    ASSERT_TRUE(rated) << "the run ended within one frame";
    ASSERT_EQ(s.catalog().photos.size(), kFiles);
    // The run must stay one step without pushing the history over its cap.
    EXPECT_LE(s.undo().size(), engine::Session::kUndoMax);

    // The rating comes off first and alone, then the whole run.
    EXPECT_EQ(s.undo().back().label, "Set Rating");
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(s.catalog().photos.size(), kFiles);
    // The rating of 5 is gone and the last earlier one is back, while all 100 photos stay.
    EXPECT_EQ(s.catalog().photo(earlier)->rating, (kEarlier - 1) % 5);
    EXPECT_EQ(s.undo().back().label, fmt::format("Add {} Photos", kFiles - 1));
    ASSERT_TRUE(s.undo_step());
    // Only the photo from before the run may remain. Any other left over would belong to a batch
    // that fell out of the run's step.
    EXPECT_EQ(s.catalog().photos.size(), 1u) << "the run's step did not hold every photo it brought";
    EXPECT_EQ(s.catalog().photo(earlier)->rating, (kEarlier - 1) % 5);
}

TEST(ImportRun, TheRunTakesTheScansProbeResults) {
    // Adding in place and copying are both tried, since a copied photo ends up under another path
    // than the one that was scanned.
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "add");
        ImportApp f(3);
        const std::size_t n = f.files.size();
        ASSERT_TRUE(open(f.app, {f.card.string()}));
        ASSERT_TRUE(f.frames_until([&] { return open_import(f.app) != nullptr; }));
        const engine::testing::ScanResults* scanned = engine::testing::scan_results(f.app.session());
        ASSERT_TRUE(scanned);
        ASSERT_EQ(scanned->size(), n);
        // Marked so that a photo can only have its title from the scan's result.
        engine::testing::ScanResults marked = *scanned;
        for (auto& [path, info] : marked) info.meta.title = "from the scan";
        // Has to happen before the confirmation, so that the run starts with the marked results. A
        // file probed again would not carry the title.
        engine::testing::keep_scan_results(f.app.session(), std::move(marked));
        ImportDialog dialog = *open_import(f.app);
        dialog.transfer = copy;
        open_dialog(f.app.state(), dialogs::Dialog{dialogs::import::Import{dialog}});
        ASSERT_TRUE(f.app.confirm_dialog());
        ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
        ASSERT_EQ(f.app.session().catalog().photos.size(), n);
        for (const auto& [id, photo] : f.app.session().catalog().photos) {
            EXPECT_EQ(photo->meta.title, "from the scan");
            // For a copy the photo's path must lie inside the library, for an add it must not; one
            // comparison with `copy` covers both.
            EXPECT_EQ(photo->source.path()->starts_with((f.base / "lib.vmlx").string()), copy);
        }
    }
}

TEST(ImportRun, TheDialogsChoicesBecomeTheImportParameters) {
    ImportApp f(1);
    std::vector<ImportCandidate> one(1);
    one[0].path = f.files[0].string();
    json::Value made = json::Value::object();
    made.set("name", "Existing");
    // Made up front so that one row can choose an album by a real id.
    const auto existing = f.app.session().execute("album.create", std::move(made));
    ASSERT_TRUE(existing);
    const std::uint64_t existing_id = existing->find("id")->as_u64();
    struct Row {
        const char* what;
        std::function<void(ImportDialog&)> choose;
        std::string params;  // with the album made for "Trip" written as {new}
    };
    // Each row pairs what is chosen in the dialog with the words of the command that should mean
    // the same. Choices that do not apply to the mode must be missing from the words.
    const Row rows[] = {
        {"added in place", [](ImportDialog&) {}, R"({"mode":"add","keywords":[]})"},
        {"add: the copy rows are not passed on",
         [](ImportDialog& d) {
             d.keyword_text = "travel, , Italy , ,travel";
             d.set_on_deleted("restore");
             d.preset = "look-1";
             d.metadata_preset = "Mine";
             d.destination = "/out";
             d.organize = "month";
             d.rename_template = "{seq}";
             d.convert_dng = true;
         },
         R"({"mode":"add","keywords":["travel","Italy","travel"],"onDeleted":"restore","preset":"look-1",)"
         R"("metadataPreset":"Mine"})"},
        {"copy: trimmed texts, the first number, raw as DNG",
         [](ImportDialog& d) {
             d.transfer = true;
             // Destination and rename template lose their outer blanks on the way. No start number
             // is chosen here, yet `renameStart` is passed as 1.
             d.destination = " /out ";
             d.organize = "month";
             d.rename_template = " {date}_{seq:3} ";
             d.convert_dng = true;
         },
         R"({"mode":"copy","keywords":[],"destination":"/out","organize":"month","rename":"{date}_{seq:3}",)"
         R"("renameStart":1,"dng":true})"},
        {"move: no DNG, a custom folder",
         [](ImportDialog& d) {
             d.transfer = true;
             d.move_originals = true;
             d.convert_dng = true;
             d.organize = "custom";
             d.folder_template = " Trips ";
             // A destination of blanks is left out altogether, and the folder " Trips " arrives as
             // "Trips/". The DNG choice made above does not reach a move.
             d.destination = "   ";
         },
         R"({"mode":"move","keywords":[],"organize":"Trips/"})"},
        {"an existing album", [&](ImportDialog& d) { d.album = catalog::AlbumId{existing_id}; },
         fmt::format(R"({{"mode":"add","keywords":[],"album":{}}})", existing_id)},
        {"a new album, made at the start", [](ImportDialog& d) { d.new_album = "  Trip  "; },
         R"({"mode":"add","keywords":[],"album":{new}})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row begins with a fresh dialog, so one row's choices cannot leak into the next.
        ImportDialog d = ImportDialog::make(one);
        d.in_recently_deleted = {false};
        r.choose(d);
        ASSERT_TRUE(start(f.app, d));
        ASSERT_TRUE(dialogs::long_ops(f.app).import);
        std::string want = r.params;
        // The new album's id is known only after `start` has made it. The album is looked up by
        // its trimmed name, and its id replaces the five characters of "{new}".
        if (const auto at = want.find("{new}"); at != std::string::npos) {
            const auto& albums = f.app.session().catalog().albums;
            const auto trip = std::find_if(albums.begin(), albums.end(),
                                           [](const auto& a) { return a.second.name == "Trip"; });
            ASSERT_NE(trip, albums.end());
            want.replace(at, 5, std::to_string(trip->first.value));
        }
        // The dialog asks what the same words of "library.import" ask.
        const auto words = json::parse(want);
        ASSERT_TRUE(words) << want;
        // The expected ask is parsed from the words by the command's own reader, so a change in
        // how either side reads them shows up as a difference.
        const auto expected = engine::cmd::library::import_ask(*words);
        ASSERT_TRUE(expected) << want;
        EXPECT_EQ(dialogs::long_ops(f.app).import->ask, *expected);
        EXPECT_EQ(dialogs::long_ops(f.app).import->paths, std::vector<std::string>{one[0].path});
        // No frame runs in this test, so the task is still waiting to start. Dropping it imports
        // nothing and lets the next row start, which would otherwise be refused.
        dialogs::long_ops(f.app).import.reset();
    }
}

TEST(ImportRun, NothingSelectedStartsNothing) {
    ImportApp f(2);
    std::vector<ImportCandidate> candidates(3);
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].path = fmt::format("/x/{}.jpg", i);
    candidates[1].error = "unreadable";
    candidates[2].duplicate = "content";
    ImportDialog unticked = ImportDialog::make(candidates);
    unticked.uncheck_all();
    ImportDialog only_errors = ImportDialog::make(candidates);
    // Index 0, the one that could be imported, is unticked, so what remains ticked is unreadable
    // or a duplicate.
    only_errors.checked = {false, true, true};  // ticks on candidates that cannot be chosen
    ImportDialog bad_template = ImportDialog::make(candidates);
    bad_template.transfer = true;
    bad_template.organize = "custom";
    // Candidate 0 stays ticked, so this dialog gets as far as its blank template. The album name
    // shows whether the refusal comes before the album is made.
    bad_template.new_album = "Never made";
    struct Row {
        const char* what;
        const ImportDialog* dialog;
        std::string_view error;
    };
    for (const Row& r : {Row{"unticked", &unticked, "no photos selected"},
                         Row{"errors only", &only_errors, "no photos selected"},
                         Row{"empty template", &bad_template, "the folder template is empty"}}) {
        SCOPED_TRACE(r.what);
        const auto started = start(f.app, *r.dialog);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), r.error);
        EXPECT_FALSE(dialogs::long_ops(f.app).import);
    }
    // The refused template made no album.
    EXPECT_TRUE(f.app.session().catalog().albums.empty() ||
                std::none_of(f.app.session().catalog().albums.begin(), f.app.session().catalog().albums.end(),
                             [](const auto& a) { return a.second.name == "Never made"; }));
    // Confirming through the dialog layer keeps the dialog open and toasts the error, in the interface
    // language.
    for (const auto& [language, text] : {std::pair{kit::Locale::En, "no photos selected"},
                                         std::pair{kit::Locale::Fr, "aucune photo sélectionnée"}}) {
        f.app.state().language = language;
        // Both the app's language and the current language of the texts are set, so that the toast
        // is read in the one expected.
        kit::i18n::set_language(language);
        open_dialog(f.app.state(), dialogs::Dialog{dialogs::import::Import{unticked}});
        EXPECT_FALSE(f.app.confirm_dialog());
        // A refused start must leave the dialog there with the user's choices.
        EXPECT_TRUE(open_import(f.app));
        EXPECT_EQ(f.toast(), text);
    }
    // The current language belongs to the process and not to `f`, so it is put back for the tests
    // that follow.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ImportRun, ACancelledRunReportsWhatItAdded) {
    ImportApp f(3);
    f.app.state().language = kit::Locale::En;
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    // Cancelled before the first frame, so no batch has been committed; the task itself stays
    // until a later frame ends the run.
    cancel(f.app);
    EXPECT_EQ(*f.app.inspect().find("import")->find("cancelled"), json::Value(true));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_TRUE(f.app.session().catalog().photos.empty());
    EXPECT_EQ(f.toast(), "Import cancelled · 0 photos added");
}

TEST(ImportRun, AnotherImportIsRefusedWhileOneRuns) {
    ImportApp f(1);
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    // The first task exists as soon as `start_paths` returns. Without any frame in between, a
    // second import and a browse both meet it and are refused.
    EXPECT_EQ(start_paths(f.app, {f.card.string()}).error(), "an import is running");
    EXPECT_EQ(browse(f.app, f.card.string(), false).error(), "an import is running");
}

TEST(ImportRun, ARunOfDuplicatesShowsThePhotosAlreadyThere) {
    ImportApp f(3);
    f.app.state().language = kit::Locale::En;
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    // Selection and left panel are both put out of the way, so that finding them set afterwards
    // can only be the work of the second run.
    f.app.session().select({});
    f.app.state().leftPanel = false;
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.toast(), "Already in the library: 3 photos selected in All Photos");
    EXPECT_EQ(f.app.session().selection().ids.size(), 3u);
    EXPECT_TRUE(f.app.state().leftPanel);
    // The source has to be All Photos for the selected duplicates to be in view.
    EXPECT_EQ(f.app.session().source().kind, engine::LibrarySource::Kind::All);
    EXPECT_EQ(f.app.session().undo().size(), 1u);  // the second run committed nothing
    // The same run in French.
    f.app.state().language = kit::Locale::Fr;
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.toast(), "Déjà dans la photothèque : 3 photos sélectionnée(s) dans Toutes les photos");
    f.app.state().language = kit::Locale::En;
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ImportRun, AnAutomaticImportKeepsTheSelection) {
    ImportApp f(4);
    f.app.state().language = kit::Locale::En;
    ASSERT_TRUE(start_paths(f.app, {f.files[0].string()}));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    const engine::Selection before = f.app.session().selection();
    ASSERT_TRUE(before.active);
    // The task is built and placed by hand so that it can be marked as automatic before the first
    // frame starts it.
    auto task = ImportTask::make({f.files[1].string(), f.files[2].string(), f.files[3].string()}, {});
    task.auto_import = true;
    dialogs::long_ops(f.app).import = std::move(task);
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.app.session().catalog().photos.size(), 4u);
    // An import the user starts moves the active photo to what it brought; an automatic one must
    // leave the user's selection exactly as it was.
    EXPECT_EQ(f.app.session().selection(), before);
    EXPECT_EQ(f.toast(), "Auto Import: added 3 photos");
}

TEST(ImportRun, TheUndoLabelKeepsTheLanguageOfTheRun) {
    ImportApp f(2);
    f.app.state().language = kit::Locale::Fr;
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.toast(), "2 photos importée(s)");
    f.app.state().language = kit::Locale::En;
    // One frame in the new language, so that the label is tested after the app has gone on in
    // English.
    f.frame();
    const auto undone = f.app.session().undo_step();
    ASSERT_TRUE(undone);
    // `undo_step` answers with the step's label. It was written as text during the run and is not
    // translated again.
    EXPECT_EQ(*undone, "Ajouter 2 photos");
}

TEST(ImportRun, FilesDroppedOnTheWindowAreAddedInPlace) {
    ImportApp f(2);
    f.app.state().language = kit::Locale::En;
    kit::input::FrameInput dropped;
    dropped.dropped = {f.files[0].string(), f.files[1].string()};
    f.now += 0.05;
    // The frame is driven by hand because the dropped files have to arrive as its input; the clock
    // moves on as for any frame.
    f.app.logic(f.now, dropped);
    ASSERT_TRUE(dialogs::long_ops(f.app).import);
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.app.session().catalog().photos.size(), 2u);
    EXPECT_EQ(f.toast(), "Imported 2 photos");
    // A drop while an import runs is refused with a toast.
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    f.now += 0.05;
    f.app.logic(f.now, dropped);
    EXPECT_EQ(f.toast(), "an import is running");
}

TEST(ImportRun, TheReportSaysWhatHappened) {
    kit::i18n::set_language(kit::Locale::En);
    // The counters are those of the task. `deleted` is handed to the report on its own, as the
    // number of skipped duplicates that lie in Recently Deleted.
    struct Row {
        ImportMode mode;
        std::uint64_t imported, restored, duplicates, failed, moved, kept;
        bool cancelled;
        std::size_t deleted;
        std::string_view text;
        std::string_view french;
    };
    // Moved files and originals left behind are reported for a move alone: the copy with 3 moved
    // and 1 kept says just "Imported 3 photos". Parts with a count of zero are left out, except
    // for the imported photos, which are named even at 0. A cancelled run has its own opening.
    const Row rows[] = {
        {ImportMode::Add, 0, 0, 0, 0, 0, 0, false, 0, "Imported 0 photos", "0 photos importée(s)"},
        {ImportMode::Add, 1, 0, 0, 0, 0, 0, false, 0, "Imported 1 photo", "1 photo importée(s)"},
        {ImportMode::Copy, 2, 1, 0, 0, 2, 0, false, 0, "Imported 2 photos · 1 restored from Recently Deleted",
         "2 photos importée(s) · 1 restauré(s) depuis Supprimées récemment"},
        {ImportMode::Move, 3, 0, 0, 0, 3, 1, false, 0,
         "Imported 3 photos · 3 moved · 1 original left at the source",
         "3 photos importée(s) · 3 déplacé(s) · 1 original laissé(s) à la source"},
        {ImportMode::Move, 2, 0, 0, 0, 2, 2, false, 0,
         "Imported 2 photos · 2 moved · 2 originals left at the source",
         "2 photos importée(s) · 2 déplacé(s) · 2 originals laissé(s) à la source"},
        {ImportMode::Copy, 3, 0, 0, 0, 3, 1, false, 0, "Imported 3 photos", "3 photos importée(s)"},
        {ImportMode::Add, 1, 0, 2, 1, 0, 0, false, 1,
         "Imported 1 photo · 2 duplicates skipped (1 in Recently Deleted) · 1 not "
         "readable",
         "1 photo importée(s) · 2 doublons ignoré(s) (1 dans Supprimées récemment) · 1 illisible(s)"},
        {ImportMode::Add, 0, 0, 0, 0, 0, 0, true, 0, "Import cancelled · 0 photos added",
         "Import annulé · 0 photos ajoutée(s)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // The report is built from the counters, so the task needs no paths.
        ImportTask task = ImportTask::make({}, asking(r.mode));
        task.imported = r.imported;
        task.restored = r.restored;
        task.duplicates = r.duplicates;
        task.failed = r.failed;
        task.moved = r.moved;
        task.kept = r.kept;
        task.cancelled = r.cancelled;
        // The text is put together in the language that is current at the call, so one task gives
        // both versions.
        kit::i18n::set_language(kit::Locale::En);
        EXPECT_EQ(report_text(task, r.deleted), r.text);
        kit::i18n::set_language(kit::Locale::Fr);
        EXPECT_EQ(report_text(task, r.deleted), r.french);
    }
    kit::i18n::set_language(kit::Locale::Fr);
    ImportTask task = ImportTask::make({}, {});
    task.cancelled = true;
    task.imported = 1;
    EXPECT_EQ(report_text(task, 0), "Import annulé · 1 photo ajoutée(s)");
    // The first number is of added photos and the second of restored ones. With nothing added the
    // label speaks of restoring only, and with both at zero it falls back to adding.
    EXPECT_EQ(undo_label(0, 2), "Restaurer 2 photos");
    EXPECT_EQ(undo_label(1, 2), "Ajouter 1 photo, restaurer 2");
    EXPECT_EQ(undo_label(3, 0), "Ajouter 3 photos");
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(undo_label(0, 1), "Restore 1 Photo");
    EXPECT_EQ(undo_label(0, 0), "Add 0 Photos");
}

// The run's progress window shows up without taking the focus: a button pressed before it appears acts
// on its release, and the search field keeps the keyboard.
TEST(ImportRun, TheProgressWindowLeavesAClickUnderWayAndTheTypedTextAlone) {
    namespace fs = std::filesystem;
    const fs::path samples = fs::path(VM_SAMPLES_DIR) / "jpeg";
    // The process id keeps test processes that run side by side out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / fmt::format("vm-progress-focus-{}", ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(samples / "IMG_5910.jpg", folder / "a.jpg");
    testing::AppFrames f(engine::Session::with_demo());
    // Local photos are those shown from a browsed folder; the count falls when they are added to
    // the library.
    const auto local_photos = [&] {
        const auto& photos = f.app.session().catalog().photos;
        return std::count_if(photos.begin(), photos.end(), [](const auto& p) { return p.second->local; });
    };
    const auto until_idle = [&] {
        // Sleeps 5 ms before each frame, up to 2000 times, so a stuck run fails after ten seconds
        // or a little more and does not hang the test.
        for (int i = 0; i < 2000 && !idle(f.app); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.frame();
        }
        ASSERT_TRUE(idle(f.app));
        // Two more frames let the window show the state after the task has gone.
        f.frames(2);
    };
    const auto progress_shows = [&](const char* name) {
        // A failed ASSERT leaves this lambda and not the whole test, so the steps after the call
        // still run.
        ASSERT_TRUE(start_paths(f.app, {(samples / name).string()}));
        f.frames(1);
        ASSERT_TRUE(f.rect("button:importCancel")) << "the progress window is not drawn";
    };

    // The browsed folder's photo is Local: the folder header offers to add it.
    json::Value browse = json::Value::object();
    browse.set("path", folder.string());
    ASSERT_TRUE(f.app.run("library.browse", std::move(browse)));
    until_idle();
    // Just the browsed copy is Local, so the demo session's own photos do not blur the count.
    ASSERT_EQ(local_photos(), 1);
    const auto add = f.rect("button:addToLibrary");
    ASSERT_TRUE(add);
    f.feed.push(kit::input::PointerMove{(add->min_x + add->max_x) / 2, (add->min_y + add->max_y) / 2});
    // Pressed and not yet released. The progress window has to appear between the two halves of
    // the click.
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.settle();
    progress_shows("exiftool_IPTC.jpg");
    // The release comes at the same spot, now with the progress window drawn. If the window had
    // taken the press over, the button would not act.
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    until_idle();
    // The photo has stopped being Local, so the release did reach the add button.
    EXPECT_EQ(local_photos(), 0) << "the click on the add button was lost";

    f.click("field:search");
    f.frames(2);
    progress_shows("exiftool_MWG.jpg");
    // No second click on the field: the text arrives only if the keyboard focus outlived the
    // appearance of the window.
    f.type("kestrel");
    EXPECT_EQ(f.app.state().search, "kestrel");
    fs::remove_all(folder);
}

TEST(ImportRun, AFailedBatchCountsItsFilesAndTheNextBatchesCommit) {
    ImportApp f(1);
    f.app.state().language = kit::Locale::En;
    const std::uint64_t batch = engine::import::batch_size();
    // Three full batches and one file more, so that several saves can follow the one that
    // succeeds.
    const std::uint64_t n = 3 * batch + 1;
    const auto paths = distinct_copies(f, n);
    // The journal's file is started before the run, so that each save of the run is one write and one
    // sync, and nothing is queued when the first batch is committed: its save carries it alone.
    json::Value album = json::Value::object();
    album.set("name", "Before");
    ASSERT_TRUE(f.app.session().execute("album.create", std::move(album)));
    // Taken after the album, whose creation may be a step itself; the comparison below then counts
    // the run alone.
    const std::size_t undo_before = f.app.session().undo().size();
    SavesFailAfterTheFirst plan;
    ASSERT_TRUE(start_paths(f.app, {(f.base / "many").string()}));
    // The run's step and the session's saves go on until the run ends, without the frame's toasts of
    // unsaved changes and of "Library saved", which may take the report's place in the frame that ends it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!idle(f.app) && std::chrono::steady_clock::now() < limit) {
        // These calls take the place of a frame: the jobs move on, the import commits and counts
        // its batches, and changed data is handed over for saving.
        f.app.step_jobs();
        tick(f.app);
        f.app.session().persist_if_dirty();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(idle(f.app));
    EXPECT_TRUE(plan.failed());
    // The first batch was saved; the batches whose saves failed are counted as not readable.
    const std::string report = f.toast();
    std::smatch parts;
    // The whole toast has to match, so a further part such as skipped duplicates would fail here
    // as well.
    ASSERT_TRUE(std::regex_match(report, parts, std::regex(R"(Imported (\d+) photos · (\d+) not readable)")))
        << report;
    const std::uint64_t imported = std::stoull(parts[1].str());
    const std::uint64_t failed = std::stoull(parts[2].str());
    // Each file is counted once, as imported or as failed, whichever way the saves happened to
    // fall together.
    EXPECT_EQ(imported + failed, n);
    EXPECT_GE(imported, batch);
    EXPECT_GE(failed, batch);
    // The failed saves stayed queued and go to disk with the retry once the disk takes them: every
    // photo is in the library, nothing is left unsaved, and the run is one undo step.
    EXPECT_EQ(f.app.session().catalog().photos.size(), n);
    EXPECT_EQ(f.app.session().undo().size(), undo_before + 1);
    // From here on the plan lets every write through, so a retry can succeed.
    plan.heal();
    ASSERT_TRUE(f.frames_until([&] { return f.app.session().changes_written(); }));
    ASSERT_TRUE(f.app.session().has_library());
    // The error of the failed saves must be cleared once the retry has written the changes.
    EXPECT_FALSE(f.app.session().save_error());
}

TEST(ImportRun, ABatchIsCountedOnceItsSaveIsOnDiskAndTheFramesGoOnMeanwhile) {
    ImportApp f(1);
    f.app.state().language = kit::Locale::En;
    const std::uint64_t batch = engine::import::batch_size();
    const std::uint64_t n = 2 * batch;
    (void)distinct_copies(f, n);
    json::Value album = json::Value::object();
    album.set("name", "Before");
    ASSERT_TRUE(f.app.session().execute("album.create", std::move(album)));
    // In place before the run starts, so the first sync that the run causes on the journal writer
    // is already held.
    HeldSyncs held;
    ASSERT_TRUE(start_paths(f.app, {(f.base / "many").string()}));
    // The batches are committed while their save waits on the disk, and the frames go on.
    ASSERT_TRUE(f.frames_until([&] { return f.app.session().catalog().photos.size() == n; }));
    ASSERT_TRUE(held.holding());
    // The sync is still held. If a frame waited for the disk, the test would stand still here.
    for (int i = 0; i < 5; ++i) f.frame();
    ASSERT_TRUE(dialogs::long_ops(f.app).import);
    // The library already holds all the photos, yet the count stays at 0 because none of them is
    // on disk.
    EXPECT_EQ(*f.app.inspect().find("import")->find("imported"), json::Value(std::uint64_t{0}));
    EXPECT_FALSE(f.app.state().toast);
    // Once the disk has them the run counts them and ends, with everything in the journal.
    held.open();
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.toast(), fmt::format("Imported {} photos", n));
    EXPECT_TRUE(f.app.session().changes_written());
}

// On the thread that installs it, every write of the library's file layer takes `delay` first.
class SlowSaves final : public catalog::sys::FaultPlan {
  public:
    // The members are set before the body installs the plan, so `fail` cannot meet a missing delay
    // or owner.
    explicit SlowSaves(std::chrono::milliseconds delay) : delay_(delay) { catalog::sys::install(this); }
    ~SlowSaves() override { catalog::sys::install(nullptr); }
    SlowSaves(const SlowSaves&) = delete;
    SlowSaves& operator=(const SlowSaves&) = delete;
    int fail(catalog::sys::Call call) override {
        // The journal writer and the import worker are not slowed; the delay falls on saves made
        // by the thread that built the plan.
        if (call == catalog::sys::Call::Write && std::this_thread::get_id() == owner_)
            std::this_thread::sleep_for(delay_);
        return 0;
    }

  private:
    std::chrono::milliseconds delay_;
    // The default initialiser runs during construction and so takes the id of the constructing
    // thread.
    std::thread::id owner_ = std::this_thread::get_id();
};

TEST(ImportRun, AFrameCommitsNoFurtherBatchOnceItsShareIsUsed) {
    ImportApp f(1);
    const std::uint64_t batch = engine::import::batch_size();
    const std::uint64_t n = 3 * batch;
    (void)distinct_copies(f, n);
    // A move: each batch is saved within its commit, on the interface's thread, before its originals
    // are removed; that save is what the slow writes slow down.
    dialogs::long_ops(f.app).import =
        ImportTask::make({(f.base / "many").string()}, asking(ImportMode::Move));
    // Starts the worker, which gives the test a counter to watch.
    f.frame();  // the run starts
    ASSERT_TRUE(dialogs::long_ops(f.app).import && f.app.jobs().job<engine::import::ImportRun>());
    // Every batch is prepared and waiting before the next frame.
    const auto done = f.app.jobs().job<engine::import::ImportRun>()->done_counter();
    for (int i = 0; i < 2000 && done->load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(done->load(), n);
    // The counter tells that files are prepared; the pause leaves time for the last batch to be
    // handed over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Measured rather than taken as zero, because the first frame may already have committed
    // something.
    const std::size_t before = f.app.session().catalog().photos.size();
    {
        // Each write takes 2 ms more than the budget, so a single one uses up the frame's share.
        // The block ends the plan with the frame, and the rest of the run goes at full speed.
        const SlowSaves slow(kCommitBudget + std::chrono::milliseconds(2));
        f.frame();
    }
    ASSERT_TRUE(dialogs::long_ops(f.app).import);
    EXPECT_EQ(f.app.session().catalog().photos.size(), before + batch);  // one batch, not the three waiting
    // What was put off must still come in the following frames.
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.app.session().catalog().photos.size(), n);
}

TEST(ImportRun, AStartThatFailsIsToastedInTheInterfaceLanguage) {
    ImportApp f(1);
    for (const auto& [language, text] :
         {std::pair{kit::Locale::En,
                    "Import failed: invalid parameters for `library.import`: unknown preset `sideways`"},
          std::pair{
              kit::Locale::Fr,
              "Échec de l'import : invalid parameters for `library.import`: unknown preset `sideways`"}}) {
        f.app.state().language = language;
        kit::i18n::set_language(language);
        ImportAsk ask;
        // The unknown preset does not stop the task from being built or placed. The refusal comes
        // when the frame tries to start the run.
        ask.preset = "sideways";
        auto task = ImportTask::make({f.card.string()}, std::move(ask));
        dialogs::long_ops(f.app).import = std::move(task);
        f.frame();
        // The failed task is dropped in the same frame, so it cannot block the next import.
        EXPECT_FALSE(dialogs::long_ops(f.app).import);
        // The lead-in follows the interface language, while the reason is the command's own text
        // and stays in English.
        EXPECT_EQ(f.toast(), text);
    }
    EXPECT_TRUE(f.app.session().catalog().photos.empty());
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ImportRun, AnAutomaticImportReportsInTheInterfaceLanguage) {
    ImportApp f(2);
    f.app.state().language = kit::Locale::Fr;
    kit::i18n::set_language(kit::Locale::Fr);
    auto task = ImportTask::make({f.card.string()}, {});
    // The mark chooses the wording of the report: "Import automatique" in place of the usual
    // "importée(s)" line.
    task.auto_import = true;
    dialogs::long_ops(f.app).import = std::move(task);
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_EQ(f.toast(), "Import automatique : 2 photos ajoutée(s)");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ImportRun, TheProgressLinesInBothLanguages) {
    // Builds a task with two paths, so the total in the lines is 2; the flags are `browse` first
    // and then `cancelled`.
    const auto task = [](bool browse, bool cancelled) {
        ImportTask t = ImportTask::make({"/a", "/b"}, {});
        t.done = 2;       // prepared by the worker
        t.committed = 1;  // held by the library: the count shown
        t.browse = browse;
        t.cancelled = cancelled;
        return t;
    };
    const ImportTask adding = task(false, false);
    const ImportTask reading = task(true, false);
    const ImportTask stopping = task(false, true);
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(progress_text(adding), "Adding photos… 1 of 2");
    EXPECT_EQ(progress_text(reading), "Reading photos… 1 of 2");
    // A cancelled run shows no numbers, although its counters are set.
    EXPECT_EQ(progress_text(stopping), "Stopping…");
    EXPECT_EQ(scan_text(3, 40, false), "Reading photos… 3 of 40");
    // With a total of 0 the number of files is not known yet, so a phrase without counts is shown.
    // The last argument chooses between looking for photos and reading a folder.
    EXPECT_EQ(scan_text(0, 0, false), "Looking for photos…");
    EXPECT_EQ(scan_text(0, 0, true), "Reading folder…");
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(progress_text(adding), "Ajout des photos… 1 sur 2");
    EXPECT_EQ(progress_text(reading), "Lecture des photos… 1 sur 2");
    // Once there is a total the counts are shown, and the last argument no longer changes the
    // wording: the line is the same as for a scan with false.
    EXPECT_EQ(scan_text(3, 40, true), "Lecture des photos… 3 sur 40");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ImportScan, AScanThatFindsNothingOpensNoDialog) {
    ImportApp f(1);
    f.app.state().language = kit::Locale::En;
    const auto empty = f.base / "empty";
    std::filesystem::create_directories(empty);
    ASSERT_TRUE(open(f.app, {empty.string()}));
    // The scan is listed from the moment it is opened, before any frame has run.
    EXPECT_TRUE(f.app.inspect().find("scan")->is_object());
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_FALSE(f.app.state().dialog);
    EXPECT_EQ(f.toast(), "No photos found");
    // A cancelled scan opens nothing and says nothing.
    f.app.state().toast.reset();
    ASSERT_TRUE(open(f.app, {f.card.string()}));
    // The flag is shared with the scan's worker and is set here directly, before a frame can take
    // up a result.
    dialogs::long_ops(f.app).scan->progress->cancel.store(true);
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_FALSE(f.app.state().dialog);
    EXPECT_FALSE(f.app.state().toast);
}

TEST(ImportScan, AWorkerThatEndsWithoutAnOutputSaysScanFailed) {
    ImportApp f(1);
    f.app.state().language = kit::Locale::En;
    // The worker ends in a fault: its sending end goes without an output.
    auto [tx, rx] = base::channel<engine::import::ScanOutput>();
    { const auto gone = std::move(tx); }
    // The receiver is left without a sender and without a value. That must be told apart from a
    // scan that is still working, or the task would stay for good.
    dialogs::long_ops(f.app).scan = ScanTask{
        std::move(rx), {f.card.string()}, std::make_shared<engine::import::ScanProgress>(), false, false};
    // A single frame has to be enough to notice the closed channel and drop the task.
    f.frame();
    EXPECT_FALSE(dialogs::long_ops(f.app).scan);
    EXPECT_FALSE(f.app.state().dialog);
    EXPECT_EQ(f.toast(), "Scan failed");
}

TEST(ImportScan, TheScanWorkerCarriesItsNameInTheKernel) {
    ImportApp f(1);
    // With 400 files the scan lasts long enough for its thread to be found while it is at work.
    const auto many = distinct_copies(f, 400);
    ASSERT_TRUE(open(f.app, {(f.base / "many").string()}));
    // While the scan runs, one of the process's threads is the scan worker.
    bool seen = false;
    // Ends when the name is found or the scan is over, with the count as a last limit; a scan that
    // ended unseen fails below.
    for (int i = 0; i < 2000 && !seen && dialogs::long_ops(f.app).scan; ++i) {
        // A failure to open the directory ends the inner loop and does not throw; the next round
        // looks again.
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            // On Linux each thread has a folder here, and its `comm` file holds the thread's name
            // on one line.
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            seen = seen || name == "vm-import-scan";
        }
        // Scans are taken up by frames, so without one the task would stay and the loop would run
        // to its limit.
        f.frame();
    }
    EXPECT_TRUE(seen);
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    EXPECT_TRUE(open_import(f.app));
    EXPECT_EQ(open_import(f.app)->candidates.size(), many.size());
}

TEST(ImportBrowse, TheFolderIsShownAtOnceAndItsFilesAddedInPlace) {
    ImportApp f(3);
    namespace fs = std::filesystem;
    // The subfolder's photo is a plain copy of one in the folder itself, so the two can be told
    // apart only by their paths.
    fs::create_directories(f.card / "sub");
    fs::copy_file(f.files[0], f.card / "sub" / "inner.jpg");
    std::ofstream(f.card / ".hidden.jpg") << "x";
    std::ofstream(f.card / "notes.txt") << "x";
    // The trailing slashes must not become part of the folder's path. `nullopt` leaves the
    // question of subfolders to what was recorded, which is nothing yet, and so to false.
    const auto answer = browse(f.app, f.card.string() + "//", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer->find("path"), json::Value(f.card.string()));
    EXPECT_EQ(*answer->find("scanning"), json::Value(true));
    EXPECT_EQ(*answer->find("subfolders"), json::Value(false));
    EXPECT_EQ(f.app.session().source().kind, engine::LibrarySource::Kind::Folder);
    // The same browse again while it runs changes nothing.
    EXPECT_EQ(*browse(f.app, f.card.string(), std::nullopt)->find("scanning"), json::Value(false));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    // The folder's own three photos, not the hidden file, the text file or the subfolder's photo.
    ASSERT_EQ(f.app.session().catalog().photos.size(), 3u);
    // Browsing shows files where they lie, so they are Local photos.
    for (const auto& [id, photo] : f.app.session().catalog().photos) EXPECT_TRUE(photo->local);
    EXPECT_EQ(browse(f.app, "", std::nullopt).error(), "No such file or directory");
    EXPECT_EQ(browse(f.app, f.files[0].string(), std::nullopt).error(),
              f.files[0].string() + ": not a folder");
    // The recorded choice of subfolders is the default of the next browse.
    ASSERT_TRUE(browse(f.app, f.card.string(), true));
    // Asked without a choice, and the true from the line before comes back.
    EXPECT_EQ(*browse(f.app, f.card.string(), std::nullopt)->find("subfolders"), json::Value(true));
    ASSERT_TRUE(f.frames_until([&] { return idle(f.app); }));
    // Three from the folder and one from `sub`. The three already shown are not added twice, and
    // inner.jpg counts although its content equals that of the first file.
    EXPECT_EQ(f.app.session().catalog().photos.size(), 4u);
}

TEST(ImportSources, TheSummaryNamesOrCountsTheSources) {
    ImportApp f(2);
    kit::i18n::set_language(kit::Locale::En);
    const std::string folder = f.card.string();
    const std::string file = f.files[0].string();
    // This path is not created, so nothing on disk tells whether it is a file or a folder.
    const std::string missing = (f.base / "gone.jpg").string();
    struct Row {
        // What the user typed or pasted: one path on each line.
        std::string text;
        std::string_view english;
        std::string_view french;
    };
    // The views of a row point into this name: it outlives them.
    const std::string file_name = f.files[0].filename().string();
    // A single source is named and several are counted. A path that does not exist counts as a
    // file, and the same folder given twice counts as two. The remark about subfolders is dropped
    // as soon as files are among the sources.
    const Row rows[] = {
        {folder, "Folder “card” (and its subfolders)", "Dossier « card » (et ses sous-dossiers)"},
        {folder + "/", "Folder “card” (and its subfolders)", "Dossier « card » (et ses sous-dossiers)"},
        {file, file_name, file_name},
        {folder + "\n" + missing, "1 files and 1 folder", "1 fichiers et 1 dossier"},
        {file + "\n" + missing, "2 files", "2 fichiers"},
        {folder + "\n" + folder, "2 folders (and their subfolders)", "2 dossiers (et leurs sous-dossiers)"},
        {file + "\n" + folder + "\n" + folder, "1 files and 2 folders", "1 fichiers et 2 dossiers"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Inspected once and shown twice: the summary holds what was found, and `display` words it
        // in the language of the moment.
        const SourceSummary s = inspect_sources(r.text);
        kit::i18n::set_language(kit::Locale::En);
        EXPECT_EQ(s.display(), r.english);
        kit::i18n::set_language(kit::Locale::Fr);
        EXPECT_EQ(s.display(), r.french);
    }
    kit::i18n::set_language(kit::Locale::En);
}

}  // namespace
}  // namespace vm::ui::dialogs::import
