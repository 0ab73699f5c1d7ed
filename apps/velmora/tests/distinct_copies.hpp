// Distinct copies of an installed sample photo: the same picture, each its own file, for the tests that need
// many photos the library tells apart by their bytes.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "driven_library.hpp"

namespace vm::app::testing {

// `count` copies of the sample (a path under sample_dir()), each with bytes of its own added after the
// picture's end, written to `folder` (made when missing) under the names `name(i)`: the entries of a JSON
// list of their paths, in order. None when the sample is not installed.
template <class Name>
std::optional<std::string> distinct_copies(const std::filesystem::path& folder, std::string_view sample,
                                           int count, Name name) {
    const std::filesystem::path original = sample_dir() / sample;
    if (!std::filesystem::exists(original)) return std::nullopt;
    std::filesystem::create_directories(folder);
    std::string paths;
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path copy = folder / name(i);
        std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
        std::ofstream(copy, std::ios::app | std::ios::binary) << "copy " << i;
        paths += fmt::format("{}\"{}\"", i ? "," : "", copy.string());
    }
    return paths;
}

// The driven library filled with `photos` photos: first `files` distinct copies of the sample (A_0000.jpg,
// A_0001.jpg and on, in the library's originals folder), then synthetic ones, with photo 1 selected and
// active. The driver's answer; none when the sample is not installed.
inline std::optional<std::string> fill_with_copies(DrivenLibrary& lib, std::string_view sample, int files,
                                                   int photos) {
    const std::optional<std::string> paths = distinct_copies(
        lib.home.path / "originals", sample, files, [](int i) { return fmt::format("A_{:04}.jpg", i); });
    if (!paths) return std::nullopt;
    return lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", *paths) + "\n" +
                     fmt::format(R"({{"step":"addPhotos","count":{}}})", photos - files) + "\n" +
                     R"({"step":"select","ids":[1],"active":1})" + "\n");
}

}  // namespace vm::app::testing
