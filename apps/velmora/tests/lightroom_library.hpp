#pragma once
// A library folder beside a Lightroom-like catalog made with libsqlite3, for the catalog program tests.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "driven_library.hpp"
#include "lightroom/test_catalog.hpp"

namespace vm::app::testing {

struct LightroomLibrary : DrivenLibrary {
    std::filesystem::path originals = home.path / "lr";
    std::filesystem::path catalog_file = home.path / "Main.lrcat";
    std::optional<engine::lightroom_test::TestCatalog> cat;

    // A catalog of `count` photos, each a copy of a JPEG sample of its own, one of them with a virtual
    // copy, rated and tagged, in one collection; one more photo whose file is missing. With `distinct`,
    // each copy has its number written after the picture's end, so that no two files are alike.
    void make(int count, bool distinct = false) {
        namespace fs = std::filesystem;
        fs::create_directories(originals);
        std::vector<fs::path> samples;
        for (const auto& e : fs::directory_iterator(sample_dir() / "jpeg"))
            if (e.path().extension() == ".jpg") samples.push_back(e.path());
        std::sort(samples.begin(), samples.end());
        cat.emplace(catalog_file);
        cat->conn().exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; BEGIN;");
        const auto album = cat->add_collection("Picks", "com.adobe.ag.library.collection", 0);
        const auto top = cat->add_keyword("", 0);
        const auto keyword = cat->add_keyword("Travel", top);
        for (int i = 0; i < count; ++i) {
            const std::string name = fmt::format("p{:04}.jpg", i);
            fs::copy_file(samples[static_cast<std::size_t>(i) % samples.size()], originals / name);
            if (distinct) std::ofstream(originals / name, std::ios::app | std::ios::binary) << i;
            const auto image =
                cat->add_image({.file = cat->add_file(originals.string() + "/", "", name), .rating = i % 6});
            if (i == 0) {
                cat->add_image({.file = cat->add_file(originals.string() + "/", "", name),
                                .master = image,
                                .copy_name = "Copy 1",
                                .pick = 1});
                cat->tag(image, keyword);
            }
            if (i % 2 == 0) cat->add_member(album, image, fmt::format("{}", i));
        }
        cat->add_image({.file = cat->add_file("/nowhere/", "", "gone.CR2")});
        cat->conn().exec("COMMIT;");
    }
};

}  // namespace vm::app::testing
