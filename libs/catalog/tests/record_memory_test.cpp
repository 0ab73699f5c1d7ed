// The memory a library's photo records hold once read: a large library keeps every record for as long as
// it is open, so the bytes of one record, times a million photos, are most of what the program holds.
#include <gtest/gtest.h>
#include <malloc.h>

#include <catalog/json.hpp>
#include <cstdio>
#include <json/lexer.hpp>
#include <string>

#include "shared_settings.hpp"

namespace vm::catalog {
namespace {

constexpr std::size_t kPhotos = 20'000;

// A photo as an import of a camera's or a phone's file makes it: a dated folder, the capture and import
// times, the camera's texts, some keywords and the content hash, now and then a title and a place; every
// photo shares its settings.
Photo imported_photo(std::size_t i, const SettingsHandle& settings) {
    const bool raw = i % 2 == 0;
    char folder[64];
    std::snprintf(folder, sizeof folder, "/home/ana/Pictures/2024/2024-%02zu-%02zu", 1 + i % 12, 1 + i % 28);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04zu.%s", i % 10'000, raw ? "CR3" : "HEIC");
    Photo p = Photo::make(PhotoId{i + 1}, Source::file(std::string(folder) + "/" + name), name,
                          raw ? "cr3" : "heic", raw ? 6000 : 4032, raw ? 4000 : 3024, "2024-07-01T09:15:42");
    p.kind = raw ? MediaKind::Raw : MediaKind::Image;
    p.file_size = 24'000'000 + i;
    p.captured = "2024-06-30T18:02:11";
    p.meta.camera = raw ? "Canon EOS R5" : "Apple iPhone 13 Pro";
    p.meta.make = raw ? "Canon" : "Apple";
    p.meta.model = raw ? "Canon EOS R5" : "iPhone 13 Pro";
    p.meta.lens = raw ? "RF24-105mm F4 L IS USM" : "iPhone 13 Pro back camera";
    p.meta.focal_mm = 35.0F;
    p.meta.aperture = 4.0F;
    p.meta.shutter = "1/250";
    p.meta.iso = 400;
    if (i % 3 == 0) p.meta.keywords = {"Places|France|Paris", "family"};
    p.content_hash = "0123456789abcdef0123456789abcdef";
    if (i % 50 == 0) {
        p.meta.title = "Harbour at dawn, \"Quai\" " + std::to_string(i);
        p.meta.city = "Marseille";
        p.meta.copyright = "© 2024 Ana";
    }
    if (raw) p.as_shot_wb = std::pair{5200.0, 3.0};
    p.develop = settings;
    return p;
}

// The heap in use, in bytes.
std::size_t heap_in_use() {
    return mallinfo2().uordblks;
}

// Read from a snapshot's text, a photo holds its record and its texts once. A record carries every member
// a photo may have, and most photos have few of them: the members and descriptive texts few photos set
// are held apart. The records read back to the same text, set texts and empty ones alike.
TEST(RecordMemory, AReadPhotoHoldsLittleMoreThanItsOwnValues) {
    std::string text;
    {
        PhotoMap photos;
        const SettingsHandle settings = make_settings(DevelopSettings{});
        for (std::size_t i = 0; i < kPhotos; ++i)
            photos.emplace(PhotoId{i + 1}, std::make_shared<Photo>(imported_photo(i, settings)));
        text = to_compact(photos);
    }
    detail::SharedSettings shared;
    const detail::SharedSettings::Use use(shared);
    json::Lexer lx(text);
    const std::size_t before = heap_in_use();
    auto read = read_photo_map(lx);
    const std::size_t held = heap_in_use() - before;
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->size(), kPhotos);
    EXPECT_EQ(to_compact(*read), text);

    const std::size_t per_photo = held / kPhotos;
    std::printf("a read photo holds %zu bytes (its record %zu)\n", per_photo, sizeof(Photo));
    EXPECT_LE(per_photo, 1'300U) << "record " << sizeof(Photo) << " bytes";
}

}  // namespace
}  // namespace vm::catalog
