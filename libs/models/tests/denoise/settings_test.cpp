// The denoise settings file: read whole or not at all, written indented, and the device it names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <models/denoise/settings.hpp>
#include <optional>
#include <string>

namespace vm::models::denoise {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the test temporary folder, removed at the end.
struct SettingsFolder {
    fs::path path;
    // mkdtemp fills in the XXXXXX inside the buffer it is given, so the pattern is a local string
    // whose own characters may be written.
    SettingsFolder() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-denoise-settings-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~SettingsFolder() { fs::remove_all(path); }
};

// Makes the missing parent folders first. The stream is a temporary that closes at the end of its
// statement, so the bytes are in the file before a test reads it.
void put_settings(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Stream buffer iterators keep blanks and line ends, so the comparison is byte for byte. A file
// that cannot be opened reads as an empty string.
std::string settings_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A settings text padded with blanks to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
    // The blanks go in before the last character, inside the closing brace, so the text stays one
    // JSON object: "{}" padded to 5 becomes "{   }". The size must not be below the text's length,
    // as the subtraction is unsigned.
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

TEST(DenoiseSettings, SettingsAreReadWholeOrNotAtAll) {
    const Settings full{"m1", false, 30, 8, "gpu", true};
    struct Row {
        std::string text;
        bool read;
    };
    const std::string good =
        R"({"model":"m1","auto":false,"cacheGb":30,"threads":8,"runOn":"gpu","gpu":true,"other":[1]})";
    // The limit lies between 4096 and 4097 bytes. A number with a fraction part is refused even
    // when whole, as 20.0 is, and 4294967296 is 2^32, one more than 32 unsigned bits hold. A
    // repeated key is refused even with equal values.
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
        SettingsFolder dir;
        put_settings(dir.path / "settings.json", row.text);
        const auto got = read_settings(dir.path);
        if (row.read) {
            EXPECT_EQ(got, full) << row.text;
        } else {
            // Several refused rows hold a valid "m1", so equality with the defaults shows that no
            // field read before the fault is kept.
            EXPECT_EQ(got, Settings{}) << row.text;
        }
    }
    SettingsFolder empty;
    EXPECT_EQ(read_settings(empty.path), Settings{});
}

TEST(DenoiseSettings, SettingsWrittenAndReadBack) {
    SettingsFolder dir;
    const fs::path models = dir.path / "a" / "b";
    ASSERT_TRUE(write_settings(models, Settings{}));
    // Unset fields are written as null, not left out, and the text ends without a line break.
    EXPECT_EQ(settings_bytes(models / "settings.json"),
              "{\n  \"model\": null,\n  \"auto\": null,\n  \"cacheGb\": null,\n  \"threads\": null,\n  "
              "\"runOn\": null,\n"
              "  \"gpu\": null\n}");
    const Settings s{"x", true, 7, 3, "cpu", std::nullopt};
    ASSERT_TRUE(write_settings(models, s));
    EXPECT_EQ(read_settings(models), s);
    EXPECT_FALSE(fs::exists(models / "settings.part"));

    // A plain file stands where a parent folder is needed, so the folder cannot be made and the
    // error has to say so.
    put_settings(dir.path / "file", "x");
    const auto refused = write_settings(dir.path / "file" / "sub", s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("could not create the denoise models folder: ", 0), 0u)
        << refused.error();
}

TEST(DenoiseSettings, DeviceChoice) {
    struct Row {
        std::optional<std::string> run_on;
        std::optional<bool> gpu;
        RunOn want;
    };
    // A known run_on wins over gpu: "gpu" with gpu false still gives Gpu. Names are
    // case-sensitive, and the unknown "GPU" gives Cpu. With run_on unset, gpu false means Cpu, and
    // true or unset means Auto.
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

}  // namespace
}  // namespace vm::models::denoise
