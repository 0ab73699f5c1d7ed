#pragma once
// The detail tests' photos: the sample IMG_5910 beside detail pictures made at other sizes, added to a
// driven library, and each photo's full-size export read back as the reference for the window's pixels.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "detail_picture.hpp"
#include "driven_library.hpp"
#include "png_screen.hpp"
#include "ui_remote.hpp"

namespace vm::app::testing {

struct DetailPhoto {
    const char* name;
    std::uint32_t width, height;
};

// The photo of a table that is the real camera JPEG rather than a made picture.
inline constexpr std::string_view kDetailSample = "IMG_5910";
inline constexpr std::string_view kDetailSampleFile = "jpeg/IMG_5910.jpg";

// The JSON list of the files of `photos`, in their order: the sample copied into `lib`, the others
// written as detail pictures under the library's home. Empty when a picture could not be written.
inline std::string detail_photo_paths(const DrivenLibrary& lib, std::span<const DetailPhoto> photos) {
    const std::filesystem::path made = lib.home.path / "made";
    std::filesystem::create_directories(made);
    std::string paths;
    for (const DetailPhoto& p : photos) {
        std::filesystem::path file;
        if (p.name == kDetailSample) {
            file = lib.copy_sample(std::filesystem::path(kDetailSampleFile));
        } else {
            file = made / fmt::format("{}.png", p.name);
            if (!write_detail_png(file, p.width, p.height)) return {};
        }
        paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", file.string());
    }
    return paths;
}

// Photo `id`'s full-size PNG export, made under `home`/export and read back; nothing when it was not made.
inline std::optional<Screen> exported_detail(UiRemote& r, const std::filesystem::path& home, std::uint64_t id,
                                             const DetailPhoto& p) {
    const std::filesystem::path out = home / "export" / p.name;
    r.command("app.export", fmt::format(R"({{"ids":[{}],"dir":"{}","format":"png"}})", id, out.string()));
    return read_png(out / fmt::format("{}.png", p.name));
}

}  // namespace vm::app::testing
