// A kind's settings file is read within its cap and only as one JSON object.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <models/settings.hpp>

namespace vm::models {
namespace {

namespace fs = std::filesystem;

TEST(ModelSettings, OnlyAnObjectWithinTheCapIsRead) {
    std::string pattern = (fs::temp_directory_path() / "vm-models-settings-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path file = dir / kDenoise.settings_file;
    const std::string at_cap = "{" + std::string(kDenoise.settings_cap - 2, ' ') + "}";
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        bool read;
    };
    const Case cases[] = {
        {"object", R"({"model": "a"})", true},
        {"object after white space", " \n\t\r{}", true},
        {"at the cap", at_cap, true},
        {"one byte over the cap", at_cap + " ", false},
        {"array", R"([{"model": "a"}])", false},
        {"bare value", "null", false},
        {"white space only", " \n ", false},
        {"empty", "", false},
        {"missing", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.bytes) std::ofstream(file, std::ios::binary) << *c.bytes;
        const auto text = settings_text(kDenoise, dir);
        ASSERT_EQ(text.has_value(), c.read);
        if (text) {
            EXPECT_EQ(*text, *c.bytes);
        }
    }
    // A FIFO or a folder in the file's place is no settings file, and is not waited on.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(settings_text(kDenoise, dir));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_FALSE(settings_text(kDenoise, dir));
    EXPECT_FALSE(settings_text(kDenoise, dir / "missing"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::models
