// Where each kind keeps its models: its variable's value as given, or its folder in the settings folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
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

// A user's folder is the kind's folder in the settings folder of the environment.
TEST(ModelsFolder, TheUsersFolderIsInTheSettingsFolderOfTheEnvironment) {
    const std::optional<std::string> home =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    const std::optional<std::string> data = std::getenv("XDG_DATA_HOME")
                                                ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                                                : std::nullopt;
    ::setenv("HOME", "/home/tester", 1);
    ::unsetenv("XDG_DATA_HOME");
    const fs::path settings = "/home/tester/.local/share/Orvane Kestrane Ruzidav";
    for (const Kind* kind : {&kDenoise, &kFaces, &kSegment}) {
        SCOPED_TRACE(kind->name);
        const std::string variable(kind->folder_env);
        ::unsetenv(variable.c_str());
        EXPECT_EQ(user_models_folder(*kind), settings / kind->default_folder);
        ::setenv(variable.c_str(), "relative/models", 1);
        EXPECT_EQ(user_models_folder(*kind), fs::path("relative/models"));
        ::unsetenv(variable.c_str());
    }
    ::unsetenv("HOME");
    EXPECT_EQ(user_models_folder(kDenoise), std::nullopt);
    if (home) ::setenv("HOME", home->c_str(), 1);
    if (data) ::setenv("XDG_DATA_HOME", data->c_str(), 1);
}

}  // namespace
}  // namespace vm::models
