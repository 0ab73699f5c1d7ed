// The merge dialog and its tasks: the settings record, the pure pieces of the body, opening and its
// refusal, the preview kept in step with the dialog (cancelled and restarted, failed settings not
// retried), a real preview and full-size merge of sample photos through the dialog's buttons, the
// last-settings command, the refusal of a second merge, a fault inside the merge worker and a burst of
// changes that leaves at most one stopped worker beside the running preview.

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <engine/merge/merge_options.hpp>
#include <engine/render/demo.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <preview/fs_hooks.hpp>
#include <stdexcept>
#include <thread>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/dialogs/merge/merge_dialog.hpp>
#include <ui/shell/menus/menus.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::merge {
namespace {

namespace fs = std::filesystem;
using dialogs::merge::MergeDialog;

TEST(MergeDialog, JsonFormAndEquality) {
    EXPECT_EQ(json::to_string(MergeDialog{}.serialize()),
              R"({"align":true,"autoCrop":true,"autoSettings":true,"boundaryWarp":0.0,"bracket":0,)"
              R"("command":"merge.hdr","deghost":"none","fillEdges":false,"projection":"auto",)"
              R"("showOverlay":false,"stack":false})");
    MergeDialog pano = MergeDialog::for_command("merge.panorama");
    EXPECT_TRUE(pano.auto_crop);
    pano.command = "merge.hdr";
    EXPECT_EQ(pano, MergeDialog{});
    MergeDialog overlay;
    overlay.show_overlay = true;
    EXPECT_NE(overlay, MergeDialog{});
    MergeDialog nan;
    nan.boundary_warp = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nan, nan);
    // The engine reads the form back with the dialog's values.
    MergeDialog d = MergeDialog::for_command("merge.hdrPanorama");
    d.deghost = "high";
    d.projection = "cylindrical";
    d.boundary_warp = 38;
    d.bracket = 3;
    const auto parsed = engine::merge::parse(d.command, d.serialize());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->options.kind, engine::merge::MergeKind::HdrPanorama);
    EXPECT_EQ(parsed->options.pano.boundary_warp, 38.0);
    EXPECT_EQ(parsed->options.bracket, 3u);
    EXPECT_TRUE(parsed->options.pano.auto_crop);
}

TEST(MergeDialog, PreviewSizeLabelsAndTexts) {
    const struct {
        std::uint32_t w, h;
        float drawn_w, drawn_h;
    } sizes[] = {{1024, 512, 520, 260}, {200, 100, 520, 260}, {360, 720, 180, 360}, {0, 10, 0, 0}};
    for (const auto& s : sizes) {
        const auto [w, h] = dialogs::merge::fitted(520, 360, s.w, s.h);
        EXPECT_FLOAT_EQ(w, s.drawn_w) << s.w << "×" << s.h;
        EXPECT_FLOAT_EQ(h, s.drawn_h) << s.w << "×" << s.h;
    }
    const struct {
        const char* command;
        const char* info;
        kit::Locale language;
        const char* label;
    } labels[] = {
        {"merge.hdr", R"({"ev":[-2,0,2]})", kit::Locale::En, "3 photos · exposures -2.0 / +0.0 / +2.0 EV"},
        {"merge.hdr", R"({"ev":[1.25,"x",-0.5]})", kit::Locale::En, "2 photos · exposures +1.2 / -0.5 EV"},
        {"merge.hdr", R"({"ev":5})", kit::Locale::En, "0 photos · exposures  EV"},
        {"merge.hdr", R"({"ev":[0,2]})", kit::Locale::Fr, "2 photos · expositions +0.0 / +2.0 IL"},
        {"merge.panorama", R"({"used":[1,2,3],"projection":"cylindrical","fov":[181.6,40.2]})",
         kit::Locale::En, "3 photos · cylindrical · 182° × 40°"},
        {"merge.hdrPanorama", R"({"used":4,"projection":7,"fov":[12,"x"]})", kit::Locale::En,
         "0 photos ·  · 12° × 0°"},
        {"merge.panorama", "null", kit::Locale::En, "0 photos ·  · 0° × 0°"},
    };
    for (const auto& l : labels) {
        kit::i18n::set_language(l.language);
        EXPECT_EQ(dialogs::merge::preview_label(l.command, json::parse(l.info).value()), l.label) << l.info;
    }
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(dialogs::merge::progress_line("Aligning", 0.426f), "Aligning… 43 %");
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(dialogs::merge::progress_line("Starting", 0.0f), "Starting… 0%");
}

std::unique_ptr<engine::Session> demo_library_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

const MergeDialog* shown(testing::AppFrames& f) {
    return f.dialog() != nullptr ? f.dialog()->get_if<dialogs::merge::MergeDialog>() : nullptr;
}

// Replaces the open dialog's settings as the body would after an edit.
void edit(testing::AppFrames& f, const std::function<void(MergeDialog&)>& change) {
    MergeDialog d = *shown(f);
    change(d);
    open_dialog(f.app.state(), dialogs::Dialog{d});
}

TEST(MergeDialog, OpeningAndAPreviewThatFails) {
    testing::AppFrames f(demo_library_session());
    MergeState& m = dialogs::long_ops(f.app).merge;
    ASSERT_TRUE(f.app.run("library.select", f.ids_params({0})));
    for (const char* command : {"dialog.mergeHdr", "dialog.mergePanorama", "merge.hdrLast"}) {
        const auto refused = f.app.run(command, json::Value::object());
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), "select at least 2 photos to merge");
    }
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_FALSE(m.final_task);

    // Demo photos have no files: the first frame's preview fails, and is not tried again.
    ASSERT_TRUE(f.app.run("library.select", f.ids_params({0, 1})));
    const auto opened = f.app.run("dialog.mergeHdr", json::Value::object());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(json::to_string(*opened), R"({"photos":2})");
    ASSERT_NE(shown(f), nullptr);
    EXPECT_EQ(title(*f.dialog(), false), "HDR Merge Preview");
    f.frame();
    ASSERT_TRUE(m.preview_error);
    EXPECT_NE(m.preview_error->find("is a demo photo; Photo Merge needs photo files"), std::string::npos);
    EXPECT_EQ(m.failed_settings, *shown(f));
    m.preview_error = "kept";  // a retry would write the planning error again
    f.frames(3);
    EXPECT_EQ(m.preview_error, "kept");
    // Any field changed starts a new one (which fails again, now with these settings).
    edit(f, [](MergeDialog& d) { d.stack = true; });
    f.frame();
    EXPECT_NE(m.preview_error, "kept");
    EXPECT_TRUE(m.failed_settings->stack);
    // The preview pane and the options of the kind, drawn.
    const auto box = f.rect("merge.preview");
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->max_x - box->min_x, 520.0f);
    EXPECT_FLOAT_EQ(box->max_y - box->min_y, 360.0f);
    const struct {
        const char* command;
        bool deghost, overlay, bracket, warp;
    } kinds[] = {{"dialog.mergeHdr", true, true, false, false},
                 {"dialog.mergePanorama", false, false, false, true},
                 {"dialog.mergeHdrPanorama", true, false, true, true}};
    for (const auto& k : kinds) {
        ASSERT_TRUE(f.app.run(k.command, json::Value::object()));
        // Opening forgets the earlier failure: the first frame tries again.
        EXPECT_FALSE(m.preview_error);
        EXPECT_FALSE(m.failed_settings);
        f.frames(2);
        EXPECT_EQ(f.rect("button:mergeDeghost-3").has_value(), k.deghost) << k.command;
        EXPECT_EQ(f.rect("check:mergeShowOverlay").has_value(), k.overlay) << k.command;
        EXPECT_EQ(f.rect("slider:merge.bracket").has_value(), k.bracket) << k.command;
        EXPECT_EQ(f.rect("slider:merge.boundaryWarp").has_value(), k.warp) << k.command;
        EXPECT_TRUE(f.rect("check:mergeStack")) << k.command;
        EXPECT_TRUE(m.preview_error) << k.command;
    }
    // A confirm that fails keeps the dialog open, with the text as a toast.
    f.click("button:dialogOk");
    ASSERT_NE(shown(f), nullptr);
    EXPECT_NE(f.app.state().toast->text.find("is a demo photo"), std::string::npos);
    EXPECT_FALSE(m.final_task);
}

// A library of two copies of a camera JPEG (the same exposure twice), both selected.
struct SampleLibrary {
    fs::path dir;
    std::optional<testing::AppFrames> f;

    SampleLibrary() {
        std::string pattern = (fs::temp_directory_path() / "vm-merge-dialog-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        auto session = std::make_unique<engine::Session>();
        EXPECT_TRUE(session->open_library(dir / "lib" / "lib.vmlx"));
        session->with_fs(preview::files::fs_hooks());
        f.emplace(std::move(session));
        json::Value paths = json::Value::array();
        fs::create_directories(dir / "shots");
        for (const char* name : {"a.jpg", "b.jpg"}) {
            fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg", dir / "shots" / name);
            paths.push_back((dir / "shots" / name).string());
        }
        // One byte after the end of the second picture: another file to the library, the same frame.
        std::ofstream(dir / "shots" / "b.jpg", std::ios::binary | std::ios::app).put('\0');
        json::Value import = json::Value::object();
        import.set("paths", std::move(paths));
        EXPECT_TRUE(f->app.run("library.import", std::move(import)));
        EXPECT_TRUE(f->app.run("library.selectAll", json::Value::object()));
    }
    ~SampleLibrary() {
        f.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    MergeState& m() { return dialogs::long_ops(f->app).merge; }
    // Frames until `done` holds (at most 60 s).
    bool until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            f->frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    json::Value inspected(std::string_view key) {
        const json::Value all = f->app.inspect();
        const json::Value* perf = all.find("perf");
        const json::Value* v = perf != nullptr ? perf->find(key) : nullptr;
        return v != nullptr ? *v : json::Value();
    }
};

TEST(MergeDialog, PreviewRestartedThenMergedFromTheDialog) {
    if (!fs::exists(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg"))
        GTEST_SKIP() << "samples not installed";
    SampleLibrary lib;
    testing::AppFrames& f = *lib.f;
    ASSERT_TRUE(f.app.run("dialog.mergeHdr", json::Value::object()));
    // The DNG goes beside the first of the targeted photos.
    const std::string first =
        fs::path(f.app.session().catalog().photo(lib.m().photos.front())->file_name).stem();
    f.frame();
    ASSERT_TRUE(lib.m().preview_task);
    EXPECT_EQ(lib.inspected("mergeRunning"), json::Value(true));
    const auto first_cancel = lib.m().preview_task->run.cancel_flag();
    // A deghost change cancels the running preview and starts the next in the same frame.
    edit(f, [](MergeDialog& d) { d.deghost = "low"; });
    f.frame();
    EXPECT_TRUE(first_cancel->load());
    ASSERT_TRUE(lib.m().preview_task);
    EXPECT_EQ(lib.m().preview_task->settings.deghost, "low");
    ASSERT_TRUE(lib.until([&] { return lib.m().preview.has_value() && !lib.m().preview_task; }))
        << lib.m().preview_error.value_or("");
    const dialogs::merge::MergePreview& preview = *lib.m().preview;
    EXPECT_EQ(preview.settings.deghost, "low");
    EXPECT_GT(preview.width, 0u);
    ASSERT_TRUE(lib.m().preview_pixels);
    EXPECT_EQ(lib.m().preview_pixels->rgba.size(), std::size_t{preview.width} * preview.height * 4);
    EXPECT_EQ(dialogs::merge::preview_label("merge.hdr", preview.info).rfind("2 photos · exposures ", 0), 0u)
        << json::to_string(preview.info);
    EXPECT_FALSE(lib.m().preview_error);
    // The Med button through the pointer: a new preview for "medium".
    f.click("button:mergeDeghost-2");
    EXPECT_EQ(shown(f)->deghost, "medium");
    EXPECT_TRUE(lib.m().preview_task || lib.m().preview->settings.deghost == "medium");

    // Merge: the dialog closes, the preview stops, the full-size merge runs and a second is refused.
    f.click("button:dialogOk");
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_FALSE(lib.m().preview_task);
    ASSERT_TRUE(lib.m().final_task);
    EXPECT_EQ(f.app.state().toast->text.rfind("Merging… ", 0), 0u) << f.app.state().toast->text;
    // The menus offer no merge meanwhile.
    EXPECT_FALSE(shell::menus::ui_enabled(f.app, "merge.hdrLast"));
    EXPECT_FALSE(shell::menus::ui_enabled(f.app, "dialog.mergePanorama"));
    const auto again = dialogs::merge::start_final(f.app, MergeDialog{});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a merge is already running");
    ASSERT_TRUE(lib.until([&] { return !lib.m().final_task; }));
    EXPECT_EQ(f.app.state().toast->text, "HDR merge added");
    const json::Value last = lib.inspected("lastMerge");
    ASSERT_TRUE(last.is_object()) << json::to_string(last);
    EXPECT_EQ(fs::path(last.find("path")->as_string()), lib.dir / "shots" / (first + "-HDR.dng"));
    EXPECT_TRUE(fs::exists(lib.dir / "shots" / (first + "-HDR.dng")));
    EXPECT_EQ(f.app.session().catalog().photos.size(), 3u);
    EXPECT_EQ(lib.inspected("mergeRunning"), json::Value(false));
    EXPECT_EQ(lib.m().last_settings.at("merge.hdr").deghost, "medium");

    // The last settings again, without a dialog, on the two sources.
    ASSERT_TRUE(f.app.run("library.select", f.ids_params({0, 1})));
    EXPECT_TRUE(shell::menus::ui_enabled(f.app, "merge.hdrLast"));
    const auto started = f.app.run("merge.hdrLast", json::Value::object());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(json::to_string(*started), R"({"photos":2,"started":true})");
    EXPECT_EQ(lib.m().final_task->settings.deghost, "medium");
    ASSERT_TRUE(lib.until([&] { return !lib.m().final_task; }));
    const std::string second =
        fs::path(f.app.session().catalog().photo(lib.m().photos.front())->file_name).stem();
    EXPECT_TRUE(fs::exists(lib.dir / "shots" / (second + (second == first ? "-HDR-2.dng" : "-HDR.dng"))));
}

TEST(MergeDialog, AFaultInTheWorkerEndsOnlyThatMerge) {
    if (!fs::exists(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg"))
        GTEST_SKIP() << "samples not installed";
    SampleLibrary lib;
    testing::AppFrames& f = *lib.f;
    const auto parsed = engine::merge::parse("merge.hdr", MergeDialog{}.serialize());
    ASSERT_TRUE(parsed);
    auto job = f.app.session().plan_merge(parsed->options, parsed->flags, {f.photo(0), f.photo(1)}, false);
    ASSERT_TRUE(job);
    job->read = [](const std::string&) -> base::expected<std::vector<std::uint8_t>, std::string> {
        throw std::runtime_error("injected");
    };
    ASSERT_TRUE(dialogs::merge::start_final_job(f.app, std::move(*job), MergeDialog{}));
    f.app.state().language = kit::Locale::Fr;
    kit::i18n::set_language(kit::Locale::Fr);
    ASSERT_TRUE(lib.until([&] { return !lib.m().final_task; }));
    f.app.state().language = kit::Locale::En;
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(f.app.state().toast->text.rfind("Échec de la fusion HDR : ", 0), 0u)
        << f.app.state().toast->text;
    EXPECT_NE(f.app.state().toast->text.find("injected"), std::string::npos) << f.app.state().toast->text;
    EXPECT_EQ(f.app.session().catalog().photos.size(), 2u);
    // The program goes on: the next merge runs.
    ASSERT_TRUE(f.app.run("merge.hdrLast", json::Value::object()));
    ASSERT_TRUE(lib.until([&] { return !lib.m().final_task; }));
    EXPECT_EQ(f.app.state().toast->text, "HDR merge added");
}

// A merge that fails says which kind of merge it was.
TEST(MergeDialog, AFailedMergeIsNamedByItsKind) {
    if (!fs::exists(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg"))
        GTEST_SKIP() << "samples not installed";
    SampleLibrary lib;
    testing::AppFrames& f = *lib.f;
    // Four photos, as many as an HDR panorama takes: two more files of other bytes.
    json::Value paths = json::Value::array();
    for (const char* name : {"c.jpg", "d.jpg"}) {
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg", lib.dir / "shots" / name);
        std::ofstream(lib.dir / "shots" / name, std::ios::binary | std::ios::app) << name;
        paths.push_back((lib.dir / "shots" / name).string());
    }
    json::Value import = json::Value::object();
    import.set("paths", std::move(paths));
    ASSERT_TRUE(f.app.run("library.import", std::move(import)));
    ASSERT_EQ(f.app.session().catalog().photos.size(), 4u);
    const std::pair<const char*, const char*> kinds[] = {
        {"merge.hdr", "HDR merge failed: "},
        {"merge.panorama", "Panorama merge failed: "},
        {"merge.hdrPanorama", "HDR panorama merge failed: "},
    };
    for (const auto& [command, toast] : kinds) {
        SCOPED_TRACE(command);
        const MergeDialog settings = MergeDialog::for_command(command);
        const auto parsed = engine::merge::parse(command, settings.serialize());
        ASSERT_TRUE(parsed);
        auto job = f.app.session().plan_merge(parsed->options, parsed->flags,
                                              {f.photo(0), f.photo(1), f.photo(2), f.photo(3)}, false);
        ASSERT_TRUE(job) << job.error().to_string();
        job->read = [](const std::string&) -> base::expected<std::vector<std::uint8_t>, std::string> {
            throw std::runtime_error("injected");
        };
        ASSERT_TRUE(dialogs::merge::start_final_job(f.app, std::move(*job), settings));
        ASSERT_TRUE(lib.until([&] { return !lib.m().final_task; }));
        ASSERT_TRUE(f.app.state().toast);
        EXPECT_EQ(f.app.state().toast->text.rfind(toast, 0), 0u) << f.app.state().toast->text;
    }
}

// However a merge is started, it ends as a command ends: the photo that stopped being active keeps its
// edited settings as an automatic version, and the merge leaves the same undo steps.
TEST(MergeDialog, TheDialogsMergeEndsAsTheCommandDoes) {
    if (!fs::exists(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg"))
        GTEST_SKIP() << "samples not installed";
    std::vector<std::vector<std::string>> steps;
    for (const bool from_dialog : {false, true}) {
        SCOPED_TRACE(from_dialog ? "dialog" : "command");
        SampleLibrary lib;
        testing::AppFrames& f = *lib.f;
        const auto edited = f.app.session().active();
        ASSERT_TRUE(edited);
        ASSERT_TRUE(
            f.app.run("develop.set", json::parse(R"({"control":"light.exposure","value":0.5})").value()));
        const std::size_t undo_before = f.app.session().undo().size();
        if (from_dialog) {
            ASSERT_TRUE(f.app.run("merge.hdrLast", json::Value::object()));
            ASSERT_TRUE(lib.until([&] { return !lib.m().final_task; }));
            EXPECT_EQ(f.app.state().toast->text, "HDR merge added");
        } else {
            const auto merged = f.app.run("merge.hdr", MergeDialog::for_command("merge.hdr").serialize());
            ASSERT_TRUE(merged) << merged.error();
        }
        ASSERT_EQ(f.app.session().catalog().photos.size(), 3u);
        EXPECT_NE(f.app.session().active(), edited);
        const auto photo = f.app.session().catalog().photo(*edited);
        ASSERT_TRUE(photo);
        ASSERT_EQ(photo->versions.size(), 1u);
        EXPECT_TRUE(photo->versions.back().auto_);
        std::vector<std::string> labels;
        for (std::size_t i = undo_before; i < f.app.session().undo().size(); ++i)
            labels.push_back(f.app.session().undo()[i].label);
        steps.push_back(std::move(labels));
    }
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FALSE(steps[0].empty());
    EXPECT_EQ(steps[1], steps[0]);
}

namespace merge_dialog_test {

// The threads of this process with the kernel name `name`.
int threads_named(std::string_view name) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

}  // namespace merge_dialog_test

TEST(MergeDialog, ABurstOfChangesLeavesOneStoppedWorkerBesideThePreview) {
    if (!fs::exists(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg"))
        GTEST_SKIP() << "samples not installed";
    // A new thread takes its creator's name, and the data-parallel pool may start threads whenever
    // parallel work arrives (over a run, more than its width) and keeps them: held to the calling
    // thread, the pool starts none from a merge worker, so every thread counted under the worker's name
    // is a merge worker.
    oneapi::tbb::global_control one_thread(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    SampleLibrary lib;
    testing::AppFrames& f = *lib.f;
    ASSERT_TRUE(f.app.run("dialog.mergeHdr", json::Value::object()));
    ASSERT_TRUE(lib.until([&] { return lib.m().preview.has_value() && !lib.m().preview_task; }))
        << lib.m().preview_error.value_or("");
    ASSERT_TRUE(lib.until([&] { return lib.m().stopping.empty(); }));
    const int before = merge_dialog_test::threads_named("photo-merge");
    constexpr int kChanges = 20;
    static constexpr const char* kLevels[] = {"low", "medium", "high", "none"};
    std::size_t most = 0;
    for (int i = 0; i < kChanges; ++i) {
        edit(f, [i](MergeDialog& d) {
            d.deghost = kLevels[i % 4];
            d.stack = i % 3 == 0;
        });
        f.frame();
        const std::size_t workers = lib.m().stopping.size() + (lib.m().preview_task ? 1 : 0);
        most = std::max(most, workers);
        EXPECT_LE(lib.m().stopping.size(), 2u) << "change " << i;
        // The inspection tells whether a worker runs (a preview of cached frames may already be done
        // by the end of the frame that started it, so the burst may end with none).
        EXPECT_EQ(lib.inspected("mergeRunning"), json::Value(workers > 0 || lib.m().final_task.has_value()))
            << "change " << i;
    }
    EXPECT_LE(most, 2u);
    // The preview of the last settings arrives and every worker ends.
    const MergeDialog last = *shown(f);
    ASSERT_TRUE(lib.until([&] { return lib.m().preview && lib.m().preview->settings == last; }))
        << lib.m().preview_error.value_or("");
    EXPECT_FALSE(lib.m().preview_error);
    EXPECT_EQ(lib.m().preview_pixels->rgba.size(),
              std::size_t{lib.m().preview->width} * lib.m().preview->height * 4);
    ASSERT_TRUE(lib.until([&] {
        return !lib.m().preview_task && lib.m().stopping.empty() &&
               merge_dialog_test::threads_named("photo-merge") <= before;
    }));
    EXPECT_EQ(lib.inspected("mergeRunning"), json::Value(false));
}

}  // namespace
}  // namespace vm::ui::dialogs::merge
