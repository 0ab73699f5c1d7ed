// The files of a models folder: replaced whole, each kind's settings file and self-test record in its folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <models/kind.hpp>
#include <models/self_test.hpp>
#include <models/settings.hpp>
#include <models/write_file.hpp>
#include <string>
#include <vector>

namespace vm::models {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the test temporary folder, removed at the end.
struct WrittenFolder {
    fs::path path;
    // mkdtemp makes a new folder with a unique name, so tests running at the same time do not
    // share files.
    WrittenFolder() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-files-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~WrittenFolder() { fs::remove_all(path); }
};

// Puts a file in place without write_file, so the setup does not depend on the code under test.
void put_written(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the exact bytes, or an empty string when the file cannot be opened.
std::string written_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModelFiles, WrittenWholeLeavingNoTemporaryFile) {
    WrittenFolder dir;
    ASSERT_TRUE(write_file(dir.path / "settings.json", "one"));
    ASSERT_TRUE(write_file(dir.path / "settings.json", "three"));
    // A name without an extension must work too, whatever name the temporary file is given.
    ASSERT_TRUE(write_file(dir.path / "noext", "two"));
    EXPECT_EQ(written_file(dir.path / "settings.json"), "three");
    EXPECT_EQ(written_file(dir.path / "noext"), "two");

    // A folder in the target's place: the write fails and its temporary file goes.
    fs::create_directories(dir.path / "taken.json" / "inside");
    // The target is a folder with something in it, so a file cannot replace it.
    const auto failed = write_file(dir.path / "taken.json", "x");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("could not write " + (dir.path / "taken.json").string() + ": "))
        << failed.error();
    // After the path the message carries the system's reason, which names a directory here.
    EXPECT_NE(failed.error().find("directory"), std::string::npos) << failed.error();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    // A directory listing has no set order, so the names are sorted before comparing. Any
    // temporary file left by the writes above, failed or not, would show as an extra name.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"noext", "settings.json", "taken.json"}));

    // Unlike write_settings_file, write_file does not make the target's parent folder; the write
    // fails and the error names the full path.
    const auto missing = write_file(dir.path / "none" / "x.json", "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().starts_with("could not write " + (dir.path / "none" / "x.json").string() + ": "))
        << missing.error();
}

TEST(ModelFiles, EachKindsSettingsFileAndSelfTestRecordAreWrittenInItsFolder) {
    WrittenFolder dir;
    // A plain file used below as a parent folder, so that making the models folder fails for each
    // kind.
    const fs::path blocked = dir.path / "a file";
    put_written(blocked, "x");
    struct Case {
        const Kind* kind;
        const char* refusal;
    };
    const Case cases[] = {{&kDenoise, "could not create the denoise models folder: "},
                          {&kFaces, "could not create the face models folder: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind->name);
        // Neither this folder nor its parent exists yet, so write_settings_file has to make both.
        const fs::path models = dir.path / c.kind->name / "models";
        ASSERT_TRUE(write_settings_file(*c.kind, models, "{}"));
        EXPECT_EQ(written_file(models / c.kind->settings_file), "{}");
        const auto refused = write_settings_file(*c.kind, blocked / "models", "{}");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(c.refusal)) << refused.error();

        // The outcome goes into an install record only where there is one.
        const fs::path folder = models / "m1";
        fs::create_directories(folder);
        // A null record stands for a model without an install record: the call succeeds and writes
        // nothing.
        ASSERT_TRUE(keep_self_test(*c.kind, folder, json::Value(), json::Value::object()));
        EXPECT_FALSE(fs::exists(folder / c.kind->record_file));
        json::Value record = json::Value::object();
        record.set("acceptedAt", "2026-12-31");
        const SelfTestOutcome failed = base::unexpected(std::string("no sensible pictures"));
        ASSERT_TRUE(keep_self_test(*c.kind, folder, record, failed));
        const auto kept = json::parse(written_file(folder / c.kind->record_file));
        ASSERT_TRUE(kept);
        // The file must hold the earlier fields together with the new outcome, just as
        // with_self_test forms them.
        EXPECT_EQ(*kept, with_self_test(record, failed));
        // Checks the stored failure against a literal text too, so the test does not rest on
        // with_self_test alone.
        EXPECT_EQ(json::to_string(*kept->find("selfTest")), R"({"error":"no sensible pictures","ok":false})");
    }
}

}  // namespace
}  // namespace vm::models
