// Preset files end to end: the built program on a library made from a sample photo exports its user
// presets through the File menu's command with a fake `zenity` answering the save dialog, imports a
// folder tree of preset files (nested folders, a ZIP archive, a hidden file and a DNG beside them),
// imports it again, and keeps what an answered import added when it is killed right after. Runs without
// a window and, under Xvfb (VM_TEST_WINDOW=1), with its real window; screenshots go to the artifacts.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/preset_file.hpp>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "answering_zenity.hpp"
#include "ui_remote.hpp"

namespace vm::app::presetfiles_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

constexpr const char* kPresetJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kPresetDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr int kPresetPolls = 100;
constexpr auto kPresetGap = std::chrono::milliseconds(50);

struct PresetLibrary : testing::DrivenLibrary {
    bool fill() {
        if (!fs::exists(testing::sample_dir() / kPresetJpeg) ||
            !fs::exists(testing::sample_dir() / kPresetDng))
            return false;
        const std::string lines =
            fmt::format(R"({{"step":"addFiles","paths":["{}"]}})", copy_sample(kPresetJpeg).string()) + "\n" +
            R"({"step":"select","ids":[1],"active":1})" + "\n";
        EXPECT_EQ(drive(lines), "{\"ok\":[1]}\n{\"ok\":null}\n");
        return true;
    }
    // The names of the user presets the library holds on disk.
    std::vector<std::string> stored_presets() {
        engine::Session s;
        auto opened = s.open_library(dir);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        std::vector<std::string> names;
        for (const auto& p : s.presets())
            if (!p.builtin) names.push_back(p.name);
        (void)s.close_library();
        return names;
    }
};

using testing::AnsweringZenity;

std::string native_file(const std::string& name, const std::string& group, const std::string& settings) {
    auto value = json::parse(settings);
    EXPECT_TRUE(value);
    return formats::presets::to_vmpreset(
        std::vector{develop::Preset{"user." + name, name, group, *value, false, false}});
}

TEST(PresetFilesProgram, ExportImportTwiceAndKeptAfterAKill) {
    PresetLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const AnsweringZenity zenity(lib.home.path);
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    testing::UiRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);

    // Export: the save dialog's answer gets the extension; the file reads back with both flags false.
    const json::Value created = r.command("preset.create", R"({"name":"Mine","group":"Mine"})");
    ASSERT_TRUE(at(created, {"id"}).is_string());
    r.command("preset.favorite",
              fmt::format(R"({{"id":"{}","favorite":true}})", at(created, {"id"}).as_string()));
    const fs::path out = lib.home.path / "exported" / "Mine";
    zenity.answer(out.string());
    EXPECT_EQ(r.command("file.exportPresets", R"({"group":"Mine"})"), json::Value());
    const fs::path written = out.string() + ".vmpreset";
    for (int i = 0; i < kPresetPolls && !fs::exists(written); ++i) std::this_thread::sleep_for(kPresetGap);
    ASSERT_TRUE(fs::exists(written));
    const std::string text = testing::slurp(written);
    const auto back = formats::presets::parse_preset_file(
        written.string(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].name, "Mine");
    EXPECT_EQ((*back)[0].group, "Mine");
    EXPECT_FALSE((*back)[0].favorite);
    EXPECT_EQ(text.find("true"), std::string::npos);
    // Over the library's own files: refused, the file untouched.
    const fs::path inside = lib.dir / "presets.json";
    const std::string before = testing::slurp(inside);
    const json::Value refused = r.call(
        "command",
        fmt::format(R"({{"command":"file.exportPresets","params":{{"path":"{}"}}}})", inside.string()));
    EXPECT_EQ(at(refused, {"ok"}), json::Value(false));
    EXPECT_EQ(testing::slurp(inside), before);

    // A folder tree: nested folders, a ZIP the test makes, a hidden file and a DNG beside them.
    const fs::path root = lib.home.path / "Packs" / "Travel";
    fs::create_directories(root / "Film" / "Portra");
    testing::spit(root / "a.vmpreset", native_file("Alpha", "", R"({"light":{"exposure":0.5}})"));
    testing::spit(root / "Film" / "Portra" / "b.vmpreset",
                  native_file("Beta", "", R"({"grain":{"amount":10}})"));
    testing::spit(root / ".hidden.vmpreset", native_file("Hidden", "H", R"({"grain":{"amount":70}})"));
    const fs::path staging = lib.home.path / "staging";
    fs::create_directories(staging);
    testing::spit(staging / "c.vmpreset", native_file("Gamma", "Zipped", R"({"grain":{"amount":20}})"));
    const std::string zip =
        fmt::format("cd '{}' && zip -q '{}' c.vmpreset", staging.string(), (root / "more.zip").string());
    ASSERT_EQ(std::system(zip.c_str()), 0) << zip;
    fs::copy_file(testing::sample_dir() / kPresetDng, root / "photo.dng");

    // The dry run changes nothing.
    const json::Value dry =
        r.command("preset.import", fmt::format(R"({{"paths":["{}"],"dryRun":true}})", root.string()));
    EXPECT_EQ(at(dry, {"imported"}).as_array().size(), 3u) << json::to_string(dry);
    const auto import = fmt::format(R"({{"paths":["{}"]}})", root.string());
    const json::Value first = r.command("file.importPresets", import);
    ASSERT_EQ(at(first, {"imported"}).as_array().size(), 3u) << json::to_string(first);
    std::vector<std::string> groups;
    const json::Value entries = at(first, {"imported"});
    for (const auto& e : entries.as_array()) groups.push_back(at(e, {"group"}).as_string());
    EXPECT_EQ(groups, (std::vector<std::string>{"Portra", "Travel", "Zipped"}));
    EXPECT_EQ(at(r.ok("ui.inspect"), {"ui", "presets"}), json::Value(true));
    r.screenshot("presetfiles-imported");
    const json::Value second = r.command("file.importPresets", import);
    EXPECT_EQ(json::to_string(second), R"({"failed":[],"imported":[],"skipped":3})");

    // Killed right after an answered import: the library opened again holds everything answered.
    testing::spit(root / "late.vmpreset", native_file("Late", "", R"({"light":{"contrast":5}})"));
    EXPECT_EQ(at(r.command("preset.import", import), {"imported"}).as_array().size(), 1u);
    r.program->signal(SIGKILL);
    (void)r.program->wait();
    EXPECT_EQ(lib.stored_presets(), (std::vector<std::string>{"Mine", "Beta", "Alpha", "Gamma", "Late"}));
}

}  // namespace
}  // namespace vm::app::presetfiles_program_test
