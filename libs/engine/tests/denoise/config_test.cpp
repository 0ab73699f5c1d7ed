#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <engine/denoise/config.hpp>
#include <json/value.hpp>
#include <models/denoise/installed.hpp>
#include <models/denoise/settings.hpp>
#include <models/self_test.hpp>
#include <models/settings.hpp>
#include <models/write_file.hpp>
#include <string>
#include <vector>

#include "model_folder.hpp"

namespace {

using namespace vm::engine::config;
using namespace vm::models::denoise;
using denoise_test::add_model;
using denoise_test::Folder;
using denoise_test::read_file;
using denoise_test::write_file;
using vm::models::keep_self_test;
using vm::models::write_settings_file;
namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
struct Env {
    std::string name;
    std::optional<std::string> old;
    Env(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~Env() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST(DenoiseConfig, FoldersFromTheEnvironment) {
    Env home("HOME", "/home/tester");
    Env data("XDG_DATA_HOME", nullptr);
    {
        Env models("VELMORA_DENOISE_MODELS", "");
        EXPECT_EQ(default_denoise_models_dir(),
                  fs::path("/home/tester/.local/share/Orvane Kestrane Ruzidav/denoise-models"));
    }
    {
        Env models("VELMORA_DENOISE_MODELS", "relative/models");
        EXPECT_EQ(default_denoise_models_dir(), fs::path("relative/models"));
    }
    Env faces("VELMORA_FACE_MODELS", nullptr);
    EXPECT_EQ(default_face_models_dir(),
              fs::path("/home/tester/.local/share/Orvane Kestrane Ruzidav/models"));
    {
        Env xdg("XDG_DATA_HOME", "/data");
        EXPECT_EQ(config_dir(), fs::path("/data/Orvane Kestrane Ruzidav"));
    }
    Env no_home("HOME", nullptr);
    Env none("VELMORA_DENOISE_MODELS", nullptr);
    EXPECT_EQ(default_denoise_models_dir(), std::nullopt);
}

// A settings text padded with blanks to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

TEST(DenoiseConfig, SettingsAreReadWholeOrNotAtAll) {
    const Settings full{"m1", false, 30, 8, "gpu", true};
    struct Row {
        std::string text;
        bool read;
    };
    const std::string good =
        R"({"model":"m1","auto":false,"cacheGb":30,"threads":8,"runOn":"gpu","gpu":true,"other":[1]})";
    const Row rows[] = {
        {good, true},
        {padded(good, 4096), true},
        {padded(good, 4097), false},
        {good + " \t\r\n", true},
        {good + "x", false},
        {R"({"model":"m1","cacheGb":2.5})", false},
        {R"({"model":"m1","cacheGb":20.0})", false},
        {R"({"model":"m1","threads":-1})", false},
        {R"({"model":"m1","threads":4294967296})", false},
        {R"({"model":"m1","model":"m1"})", false},
        {R"({"model":"m1","auto":"yes"})", false},
        {R"(["m1"])", false},
    };
    for (const auto& row : rows) {
        Folder dir;
        write_file(dir.path / "settings.json", row.text);
        const auto got = read_settings(dir.path);
        if (row.read) {
            EXPECT_EQ(got, full) << row.text;
        } else {
            EXPECT_EQ(got, Settings{}) << row.text;
        }
    }
    Folder empty;
    EXPECT_EQ(read_settings(empty.path), Settings{});
}

TEST(DenoiseConfig, SettingsWrittenAndReadBack) {
    Folder dir;
    const fs::path models = dir.path / "a" / "b";
    ASSERT_TRUE(write_settings(models, Settings{}));
    EXPECT_EQ(read_file(models / "settings.json"),
              "{\n  \"model\": null,\n  \"auto\": null,\n  \"cacheGb\": null,\n  \"threads\": null,\n  "
              "\"runOn\": null,\n"
              "  \"gpu\": null\n}");
    const Settings s{"x", true, 7, 3, "cpu", std::nullopt};
    ASSERT_TRUE(write_settings(models, s));
    EXPECT_EQ(read_settings(models), s);
    EXPECT_FALSE(fs::exists(models / "settings.part"));

    write_file(dir.path / "file", "x");
    const auto refused = write_settings(dir.path / "file" / "sub", s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("could not create the denoise models folder: ", 0), 0u)
        << refused.error();
}

TEST(DenoiseConfig, DeviceChoice) {
    struct Row {
        std::optional<std::string> run_on;
        std::optional<bool> gpu;
        RunOn want;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, RunOn::Auto},
        {"gpu", false, RunOn::Gpu},
        {"cpu", true, RunOn::Cpu},
        {"auto", false, RunOn::Auto},
        {"GPU", false, RunOn::Cpu},
        {"", true, RunOn::Auto},
        {std::nullopt, false, RunOn::Cpu},
        {std::nullopt, true, RunOn::Auto},
    };
    for (const auto& row : rows) {
        Settings s;
        s.run_on = row.run_on;
        s.gpu = row.gpu;
        EXPECT_EQ(run_on(s), row.want) << row.run_on.value_or("-");
    }
}

TEST(DenoiseConfig, WriteAtomicReplacesWholeFilesAndLeavesNoTemporaryFile) {
    Folder dir;
    ASSERT_TRUE(vm::models::write_file(dir.path / "settings.json", "one"));
    ASSERT_TRUE(vm::models::write_file(dir.path / "settings.json", "three"));
    ASSERT_TRUE(vm::models::write_file(dir.path / "noext", "two"));
    EXPECT_EQ(read_file(dir.path / "settings.json"), "three");
    EXPECT_EQ(read_file(dir.path / "noext"), "two");

    // A folder in the target's place: the write fails and its temporary file goes.
    fs::create_directories(dir.path / "taken.json" / "inside");
    const auto failed = vm::models::write_file(dir.path / "taken.json", "x");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("could not write " + (dir.path / "taken.json").string() + ": "))
        << failed.error();
    EXPECT_NE(failed.error().find("directory"), std::string::npos) << failed.error();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"noext", "settings.json", "taken.json"}));

    const auto missing = vm::models::write_file(dir.path / "none" / "x.json", "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().starts_with("could not write " + (dir.path / "none" / "x.json").string() + ": "))
        << missing.error();
}

TEST(DenoiseConfig, EachKindsSettingsFileAndSelfTestRecordAreWrittenInItsFolder) {
    Folder dir;
    const fs::path blocked = dir.path / "a file";
    write_file(blocked, "x");
    struct Case {
        const vm::models::Kind* kind;
        const char* refusal;
    };
    const Case cases[] = {{&vm::models::kDenoise, "could not create the denoise models folder: "},
                          {&vm::models::kFaces, "could not create the face models folder: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind->name);
        const fs::path models = dir.path / c.kind->name / "models";
        ASSERT_TRUE(write_settings_file(*c.kind, models, "{}"));
        EXPECT_EQ(read_file(models / c.kind->settings_file), "{}");
        const auto refused = write_settings_file(*c.kind, blocked / "models", "{}");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(c.refusal)) << refused.error();

        // The outcome goes into an install record only where there is one.
        const fs::path folder = models / "m1";
        fs::create_directories(folder);
        ASSERT_TRUE(keep_self_test(*c.kind, folder, vm::json::Value(), vm::json::Value::object()));
        EXPECT_FALSE(fs::exists(folder / c.kind->record_file));
        vm::json::Value record = vm::json::Value::object();
        record.set("acceptedAt", "2026-12-31");
        const vm::models::SelfTestOutcome failed = vm::base::unexpected(std::string("no sensible pictures"));
        ASSERT_TRUE(keep_self_test(*c.kind, folder, record, failed));
        const auto kept = vm::json::parse(read_file(folder / c.kind->record_file));
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, vm::models::with_self_test(record, failed));
        EXPECT_EQ(vm::json::to_string(*kept->find("selfTest")),
                  R"({"error":"no sensible pictures","ok":false})");
    }
}

TEST(DenoiseConfig, InstalledModelsListing) {
    Folder dir;
    add_model(dir.path, "b", "b");
    add_model(dir.path, "ab", "ab");
    add_model(dir.path, "a-1", "a-1");
    add_model(dir.path, "Upper", "upper");
    add_model(dir.path, "with blank", "with blank");
    add_model(dir.path, "other", "different");
    write_file(dir.path / "nomodel" / "denoise-model.json", denoise_test::manifest_text("nomodel"));
    write_file(dir.path / "badjson" / "model.onnx", "x");
    write_file(dir.path / "badjson" / "denoise-model.json", "{");
    write_file(dir.path / "plainfile", "x");
    write_file(dir.path / "b" / "installed.json", R"({"from":"file"})");
    write_file(dir.path / "ab" / "installed.json", std::string(8193, ' ') + "1");
    write_file(dir.path / "a-1" / "installed.json", "not json");

    const auto list = installed_models(dir.path);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].manifest.id, "a-1");
    EXPECT_EQ(list[1].manifest.id, "ab");
    EXPECT_EQ(list[2].manifest.id, "b");
    EXPECT_EQ(list[2].model_file, dir.path / "b" / "model.onnx");
    EXPECT_TRUE(list[0].install_record.is_null());
    EXPECT_TRUE(list[1].install_record.is_null());
    ASSERT_TRUE(list[2].install_record.is_object());
    EXPECT_EQ(list[2].install_record.find("from")->as_string(), "file");

    EXPECT_EQ(find_installed(dir.path, "ab")->manifest.id, "ab");
    EXPECT_EQ(find_installed(dir.path, "other"), std::nullopt);
    EXPECT_TRUE(installed_models(dir.path / "missing").empty());
}

TEST(DenoiseConfig, ForgetGpuSetUpsOnlyInListedModels) {
    Folder dir;
    add_model(dir.path, "m", "m");
    add_model(dir.path, "bad", "other");
    write_file(dir.path / "m" / "gpu-setup.marker", "x");
    write_file(dir.path / "bad" / "gpu-setup.marker", "x");
    forget_gpu_set_ups(dir.path);
    EXPECT_FALSE(fs::exists(dir.path / "m" / "gpu-setup.marker"));
    EXPECT_TRUE(fs::exists(dir.path / "bad" / "gpu-setup.marker"));
    forget_gpu_set_ups(dir.path);  // a missing marker is no error
}

}  // namespace
