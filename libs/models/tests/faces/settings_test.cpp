// The face-model settings: read as the file has them, the defaults for any fault, written indented.
#include <gtest/gtest.h>

#include <models/faces/settings.hpp>
#include <optional>
#include <string>

#include "face_folder.hpp"

namespace vm::models::faces {
namespace {

using test_models::FaceFolder;
using test_models::put;

// Most faulty rows also hold a usable value, such as enabled true or embedder "a", so a partial
// read would differ from the defaults. The last row is a well-formed object followed by 4,096
// blanks, and its length alone brings the defaults.
TEST(FaceModelSettings, ReadTable) {
    FaceFolder dir;
    const struct {
        std::string text;
        Settings want;
    } rows[] = {
        {R"({"enabled": true})", {true, std::nullopt}},
        {R"({"enabled": false, "embedder": "a", "other": [1]})", {false, "a"}},
        {R"({"embedder": null})", {false, std::nullopt}},
        {R"({"enabled": true} x)", {}},
        {R"({"enabled": "yes", "embedder": "a"})", {}},
        {R"({"enabled": true, "embedder": 3})", {}},
        {R"({"enabled": true, "enabled": true})", {}},
        {R"([true, "a"])", {}},
        {"not json", {}},
        {R"({"enabled": true, "embedder": "a"})" + std::string(4'096, ' '), {}},
    };
    for (const auto& row : rows) {
        // The rows share one folder; put truncates the file, so nothing of a longer earlier row
        // remains.
        put(dir.path / "settings.json", row.text);
        EXPECT_EQ(read_settings(dir.path), row.want) << row.text;
    }
    EXPECT_EQ(settings_text({true, "sface"}), "{\n  \"enabled\": true,\n  \"embedder\": \"sface\"\n}");
    EXPECT_EQ(settings_text({}), "{\n  \"enabled\": false,\n  \"embedder\": null\n}");
}

TEST(FaceModelSettings, WrittenSettingsReadBack) {
    FaceFolder dir;
    // This folder does not exist yet, so write_settings has to make it.
    const auto models = dir.path / "models";
    ASSERT_TRUE(write_settings(models, {true, "sface"}));
    EXPECT_EQ(read_settings(models), (Settings{true, "sface"}));
    // A plain file as the parent makes creating the folder impossible, and the write must report
    // that.
    put(dir.path / "file", "x");
    EXPECT_FALSE(write_settings(dir.path / "file" / "models", {}));
}

}  // namespace
}  // namespace vm::models::faces
