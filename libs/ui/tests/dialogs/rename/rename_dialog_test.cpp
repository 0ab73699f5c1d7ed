// The Rename Photos dialog: the preview's key, its thread and its rows, the presets row, on photos whose
// files are empty files in a temporary folder.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <base/thread.hpp>
#include <chrono>
#include <engine/render/demo.hpp>
#include <filesystem>
#include <fstream>
#include <thread>
#include <ui/dialogs/rename/rename.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::rename {
namespace {

namespace fs = std::filesystem;
using dialogs::rename::RenamePhotos;
using engine::rename::RenamePlan;

// The preview helper sleeps 5 ms a frame, so 500 frames allow at least 2.5 s for a result, and 60
// frames at least 0.3 s for showing that none arrives.
constexpr int kWaitFrames = 500;
constexpr int kShortWait = 60;  // a thread that has failed long before

// Declare the folder before the application: it is then destroyed last and the files stay in place
// for as long as the session may use them.
struct Folder {
    fs::path root;
    Folder() {
        std::string t = (fs::temp_directory_path() / "vm-rename-XXXXXX").string();
        root = ::mkdtemp(t.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path touch(std::string_view name) const {
        const fs::path p = root / name;
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement. It holds the single byte "x", which is enough for tests that only look at
        // names.
        std::ofstream(p) << "x";
        return p;
    }
};

// A session holding one photo per file name, each an empty file of the folder.
std::unique_ptr<engine::Session> files_session(const Folder& folder,
                                               std::initializer_list<std::string_view> names) {
    auto s = std::make_unique<engine::Session>();
    for (const auto name : names) {
        // The file is really created, because confirming a rename moves it on disk and a name
        // already taken there affects the preview.
        const fs::path file = folder.touch(name);
        auto p = catalog::Photo::make(s->new_photo_id(), catalog::Source::file(file.string()),
                                      std::string(name), "jpeg", 1, 1, "2026-01-01T00:00:00");
        EXPECT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    return s;
}

struct RenameApp : testing::AppFrames {
    using AppFrames::AppFrames;
    // The preview of `d` once its thread has stored it (frames drawn meanwhile), or none.
    std::optional<std::vector<RenamePlan>> preview(const RenamePhotos& d,
                                                   const engine::rename::ExistsTest& exists,
                                                   int frames = kWaitFrames) {
        // Asks again after each frame until the worker has stored its plans. The dialog values
        // stay the same from turn to turn, so the repeated calls ask for the same preview.
        for (int i = 0; i < frames; ++i) {
            frame();
            if (auto plans = dialogs::rename::rename_preview(
                    app, d, app.session().targets(json::Value::object()), exists))
                return plans;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // None means only that no plans came within the given frames. A thread that is slow and
        // one that threw look the same from here.
        return std::nullopt;
    }
    // The selected nodes' labels, leaving out those of `behind` (the views under the dialog).
    std::vector<std::string> selected_labels(const std::vector<std::string>& behind = {}) const {
        // Nodes are told apart by label alone, so a dialog entry with the same label as a selected
        // node behind it would be left out as well.
        std::vector<std::string> out;
        for (const auto& n : app.access_nodes())
            if (n.selected == true && std::ranges::find(behind, n.label) == behind.end())
                out.push_back(n.label);
        return out;
    }
};

std::vector<std::pair<std::string, std::string>> names(const std::vector<RenamePlan>& plans) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : plans) out.emplace_back(p.from, p.to);
    return out;
}

TEST(RenameDialog, ThePreviewKeyFollowsEveryInput) {
    const catalog::PhotoId ids[] = {catalog::PhotoId(1), catalog::PhotoId(2)};
    const catalog::PhotoId swapped[] = {catalog::PhotoId(2), catalog::PhotoId(1)};
    // The base that the variants below are compared with. Asking twice with equal inputs must give
    // the same key, or a finished preview would never be recognised as the one wanted.
    const std::uint64_t base = dialogs::rename::rename_preview_key("{name}", 1, 7, ids);
    EXPECT_EQ(dialogs::rename::rename_preview_key("{name}", 1, 7, ids), base);
    // The first five rows change one input each: the template, the start number, the third
    // argument, the order of the photos and their number.
    const std::uint64_t changed[] = {
        dialogs::rename::rename_preview_key("{name}x", 1, 7, ids),
        dialogs::rename::rename_preview_key("{name}", 2, 7, ids),
        dialogs::rename::rename_preview_key("{name}", 1, 8, ids),
        dialogs::rename::rename_preview_key("{name}", 1, 7, swapped),
        dialogs::rename::rename_preview_key("{name}", 1, 7, std::span(ids, 1)),
        // The end mark keeps a template's last byte apart from the start number's first.
        dialogs::rename::rename_preview_key("{name}\x01", 0, 7, ids),
    };
    for (std::size_t i = 0; i < std::size(changed); ++i) EXPECT_NE(changed[i], base) << i;
}

TEST(RenameDialog, MorePhotosThanThePreviewShows) {
    struct Row {
        kit::Locale language;
        std::size_t targets;
        std::string_view text;
    };
    // The preview shows six names, so the text counts the targets beyond that: 7 gives 1 and 10
    // gives 4. Up to six it is empty.
    const Row rows[] = {
        {kit::Locale::En, 0, ""},
        {kit::Locale::En, 6, ""},
        {kit::Locale::En, 7, "… and 1 more"},
        {kit::Locale::En, 10, "… and 4 more"},
        {kit::Locale::Fr, 10, "… et 4 de plus"},
    };
    for (const auto& r : rows) {
        kit::i18n::set_language(r.language);
        EXPECT_EQ(dialogs::rename::more_photos(r.targets), r.text) << r.targets;
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(RenameDialog, ThePreviewGivesTakenNamesANumberOnItsOwnThread) {
    Folder folder;
    RenameApp f(files_session(folder, {"a.jpg", "b.jpg"}));
    folder.touch("x.jpg");  // taken on disk, not a photo of the library
    f.select({0, 1});
    // The spy below runs on the preview's thread while the test reads the list on its own, so each
    // access to it takes the mutex.
    std::vector<std::string> thread_names;
    std::mutex names_mutex;
    const engine::rename::ExistsTest spy = [&](const std::string& path) {
        // On Linux this file holds the kernel's name for the thread that reads it, so it has to be
        // read inside the spy and not in the test body.
        std::ifstream comm("/proc/thread-self/comm");
        std::string kernel;
        std::getline(comm, kernel);
        std::lock_guard lock(names_mutex);
        thread_names.push_back(std::string(base::current_thread_name().value_or("")) + "|" + kernel);
        return fs::exists(path);
    };
    // The template "x" has no placeholder, so both photos ask for x.jpg, which is taken on disk.
    // The first gets x-1.jpg, and the second x-2.jpg because the plan has already given out
    // x-1.jpg.
    const auto plans = f.preview(RenamePhotos{"x", 1}, spy);
    ASSERT_TRUE(plans);
    EXPECT_EQ(names(*plans),
              (std::vector<std::pair<std::string, std::string>>{{"a.jpg", "x-1.jpg"}, {"b.jpg", "x-2.jpg"}}));
    std::lock_guard lock(names_mutex);
    ASSERT_FALSE(thread_names.empty());
    // The full name has 17 characters, so the kernel's copy lacks the last two.
    EXPECT_EQ(thread_names.front(), "vm-rename-preview|vm-rename-previ");  // the kernel keeps 15 bytes
}

TEST(RenameDialog, AFaultingPreviewKeepsCheckingAndTheRenameStillWorks) {
    Folder folder;
    RenameApp f(files_session(folder, {"a.jpg"}));
    f.select({0});
    // This throws on the preview's own thread, where an exception that got out would end the
    // program. The test shows that it only leaves the preview without a result.
    const engine::rename::ExistsTest faulty = [](const std::string&) -> bool {
        throw std::runtime_error("disk gone");
    };
    const RenamePhotos d{"renamed", 1};
    EXPECT_FALSE(f.preview(d, faulty, kShortWait));
    open_dialog(f.app.state(), dialogs::Dialog{d});
    // The faulty check was handed to the preview only. Confirming works from the dialog's template
    // and start number, so it needs no finished preview.
    const auto renamed = f.app.confirm_dialog();
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_TRUE(fs::exists(folder.root / "renamed.jpg"));
    EXPECT_FALSE(fs::exists(folder.root / "a.jpg"));
}

TEST(RenameDialog, TenPhotosPreviewSix) {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    RenameApp f(std::move(s));
    f.select({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The check reports each name as free, so the plans don't depend on what is on the disk.
    const auto plans = f.preview(RenamePhotos{"{name}-{seq}", 1}, [](const std::string&) { return false; });
    ASSERT_TRUE(plans);
    // Ten photos are selected but only six are planned, the same limit that more_photos counts
    // from.
    EXPECT_EQ(plans->size(), 6u);
}

TEST(RenameDialog, APresetIsSelectedUntilTheTemplateIsEdited) {
    Folder folder;
    RenameApp f(files_session(folder, {"a.jpg"}));
    f.select({0});
    f.frames(2);
    // Collected before the dialog opens, so that the views' own selected nodes can be left out and
    // only the presets remain.
    const std::vector<std::string> behind = f.selected_labels();
    f.open(dialogs::Dialog{RenamePhotos{"{name}", 1}});
    f.frames(2);
    // No preset has been clicked yet: "Name" is selected because the dialog's template equals that
    // preset's.
    EXPECT_EQ(f.selected_labels(behind), std::vector<std::string>{"Name"});
    f.click("button:renamePreset-1");
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.dialog()->get<RenamePhotos>().name_template, "{date}_{name}");
    EXPECT_EQ(f.selected_labels(behind), std::vector<std::string>{"Date\u2013Name"});
    // Typing after this click adds to the end of the template rather than replacing it, as the "x"
    // after "{name}" shows.
    f.click("field:renameTemplate");
    f.type("x");
    EXPECT_EQ(f.dialog()->get<RenamePhotos>().name_template, "{date}_{name}x");
    // The edited template matches no preset, so none is marked any more.
    EXPECT_TRUE(f.selected_labels(behind).empty());
}

}  // namespace
}  // namespace vm::ui::dialogs::rename
