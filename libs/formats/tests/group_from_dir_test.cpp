/*
 * Runs a table of folder paths through group_from_dir and compares each result with the expected
 * group name.
 */
#include <gtest/gtest.h>

#include <formats/group_from_dir.hpp>
#include <optional>
#include <string>

namespace vm::formats::preset_import {
namespace {

TEST(GroupFromDir, DeepestFolderThatNamesALook) {
    // A nullopt group expects no name at all; an empty string would not match it.
    struct Row {
        const char* path;
        std::optional<std::string> group;
    };
    // Backslashes split like slashes, and a last part ending in .lmp is passed over in either
    // case, so "Film/KODAK PORTRA.LMP" gives "Film". One distinctive token keeps a whole folder
    // name: "(v2)" does, "(2)" does not.
    const Row rows[] = {
        {"Lightroom Classic/Presets 2024/Moody Film", "Moody Film"},
        {"Lightroom/Presets/XMP", std::nullopt},
        {"Looks\\Kodak Portra.lmp", std::nullopt},
        {"Presets/X100", "X100"},
        {"Presets/2024", std::nullopt},
        {"Film Pack/Presets/", "Film Pack"},
        {"Warm\\\\ //", "Warm"},
        {"Film/KODAK PORTRA.LMP", "Film"},
        {"Mes préréglages/Adobe", "Mes préréglages"},
        {"Café", "Café"},
        {"Lightroom-Presets_2024 (v2)", "Lightroom-Presets_2024 (v2)"},
        {"Lightroom-Presets_2024 (2)", std::nullopt},
        {"+++/---", std::nullopt},
        {"２０２４", "２０２４"},  // full-width digits are numeric but not ASCII digits
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    // The streamed path tells which row failed, since the rows share this one expectation.
    for (const Row& row : rows) EXPECT_EQ(group_from_dir(row.path), row.group) << row.path;
}

}  // namespace
}  // namespace vm::formats::preset_import
