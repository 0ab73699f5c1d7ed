// Where each kind keeps its models: its variable's value as given, or its folder in the settings folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <models/folder.hpp>
#include <optional>
#include <string>

namespace vm::models {
namespace {

namespace fs = std::filesystem;

TEST(ModelsFolder, TheVariableAsGivenElseTheDefaultInTheSettingsFolder) {
    const fs::path settings = "/data/app";
    struct Case {
        const Kind* kind;
        const char* value;  // of the kind's variable; null: unset
        std::optional<fs::path> settings;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {&kDenoise, nullptr, settings, settings / "denoise-models"},
        {&kFaces, nullptr, settings, settings / "models"},
        {&kSegment, nullptr, settings, settings / "models" / "sam3"},
        {&kDenoise, nullptr, std::nullopt, std::nullopt},
        {&kSegment, nullptr, std::nullopt, std::nullopt},
        {&kDenoise, "relative/models", settings, fs::path("relative/models")},
        {&kSegment, "relative/sam3", std::nullopt, fs::path("relative/sam3")},
        // Set to nothing: no folder for the kinds with model folders by id, an empty path for the
        // segmentation model.
        {&kDenoise, "", settings, settings / "denoise-models"},
        {&kFaces, "", std::nullopt, std::nullopt},
        {&kSegment, "", settings, fs::path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind->name) + " " +
                     (c.value ? "\"" + std::string(c.value) + "\"" : "unset"));
        const std::string variable(c.kind->folder_env);
        if (c.value)
            ::setenv(variable.c_str(), c.value, 1);
        else
            ::unsetenv(variable.c_str());
        EXPECT_EQ(models_folder(*c.kind, c.settings), c.folder);
        ::unsetenv(variable.c_str());
    }
}

}  // namespace
}  // namespace vm::models
