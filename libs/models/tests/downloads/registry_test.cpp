// The download registry: its states by id in byte order, what a discard removes and leaves, and the
// failure text of a download's attempts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <models/faces/download.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::models {
namespace {

namespace fs = std::filesystem;

fs::path temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "vm-models-downloads-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

TEST(FaceDownloadRegistry, StatesOrderAndDiscard) {
    const fs::path folder = temp_folder();
    faces::Downloads registry;
    registry.set_outcome("b", faces::Installed{});
    registry.set_outcome("a", faces::Failed{"x"});
    registry.set_outcome("B", faces::Cancelled{});
    registry.set_outcome("ab", faces::Done{folder / "ab.onnx", "d"});
    std::ofstream(folder / "ab.onnx") << "x";
    std::vector<std::string> ids;
    for (const auto& [id, state] : registry.snapshot()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab", "b"}));
    ASSERT_EQ(registry.finished().size(), 1U);
    EXPECT_TRUE(registry.discard("ab"));
    EXPECT_FALSE(fs::exists(folder / "ab.onnx"));
    EXPECT_FALSE(registry.discard("ab"));
    registry.set_outcome("r", faces::Running{1, 2});
    EXPECT_TRUE(registry.running());
    EXPECT_TRUE(registry.discard("r"));  // a running download stays until its thread ends
    EXPECT_TRUE(registry.running());
    registry.set_outcome("r", faces::Cancelled{});

    // The messages are cut to 300 characters, not bytes: a cut never splits a character.
    const auto repeated = [](std::string_view unit, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    for (const std::string_view unit : {"e", "é", "😀"}) {
        const std::string text = faces::failure_text({repeated(unit, 400), "second"});
        EXPECT_EQ(text,
                  "could not download the model (" + repeated(unit, 300) +
                      "): check the internet connection, or get the file from its page and add it yourself")
            << unit;
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace vm::models
