/*
 * Builds a catalog of made-up photos and albums from a LibraryShape, computing the values from
 * each item's index, so that equal shapes give equal libraries. The photos go in first, one
 * session operation each, then the album folders, then the albums placed under them. Album members
 * are photo ids worked out by arithmetic, which relies on the photos having ids from 1 upwards, as
 * in a new session. The session and application builders wrap this around a fresh session, and the
 * application takes over its ownership.
 */
#include "synthetic_library.hpp"

#include <fmt/format.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <engine/session/session.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <utility>
#include <vector>

namespace vm::bench::ui {
namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;
constexpr int kDaysPerMonth = 28;
constexpr int kMonths = 12;
constexpr int kFirstYear = 1800;
constexpr std::int64_t kKeywordStride = 7;
constexpr std::int64_t kSmartEvery = 10;
constexpr std::uint8_t kRatings = 6;
constexpr std::uint8_t kSmartRating = 3;

// Counts in months of 28 days, so the day exists in every month and 336 photos make a year: i = 30
// gives 1800-02-03, i = 336 gives 1801-01-01.
std::string capture_time(std::int64_t i) {
    const int day = static_cast<int>(i % kDaysPerMonth) + 1;
    const int month = static_cast<int>((i / kDaysPerMonth) % kMonths) + 1;
    const int year = kFirstYear + static_cast<int>(i / (kDaysPerMonth * kMonths));
    return fmt::format("{:04}-{:02}-{:02}T12:00:00", year, month, day);
}

void add_albums(engine::Session& session, const LibraryShape& shape) {
    std::vector<catalog::AlbumId> folders;
    // Hands out the ids the session's catalog would: adding an album moves its counter past the id.
    catalog::Catalog ids;
    ids.next_album = session.catalog().next_album;
    const auto add = [&](catalog::Album album) {
        album.id = ids.alloc_album_id();
        // Copied out before the album is moved into the operation.
        const catalog::AlbumId id = album.id;
        (void)session.apply_system(catalog::Op{catalog::Op::AddAlbum{std::move(album), false}});
        return id;
    };
    for (std::int64_t f = 0; f < shape.album_folders; ++f) {
        catalog::Album folder;
        folder.name = fmt::format("Folder {:04}", f);
        folder.folder = true;
        folders.push_back(add(std::move(folder)));
    }
    catalog::RuleSet rated;
    rated.rules.push_back(
        catalog::Rule::field_test("rating", "gte", json::Value(std::uint64_t{kSmartRating})));
    catalog::Filter filter;
    filter.rule_set = std::move(rated);
    const auto smart = std::make_shared<const catalog::SmartFilter>(std::move(filter));
    for (std::int64_t a = 0; a < shape.albums - shape.album_folders; ++a) {
        catalog::Album album;
        album.name = fmt::format("Album {:04}", a);
        if (!folders.empty()) album.parent = folders[static_cast<std::size_t>(a) % folders.size()];
        if (a % kSmartEvery == 0) {
            album.smart = smart;
        } else {
            // Successive values of a take successive runs of photos, wrapping at the end: with 250
            // photos and 100 per album, a = 3 gets the ids 51 to 150. An album larger than the
            // library repeats ids, and the test on photos keeps the remainder from dividing by
            // zero.
            for (std::int64_t k = 0; k < shape.photos_per_album && shape.photos > 0; ++k)
                album.photos.push_back(catalog::PhotoId(
                    static_cast<std::uint64_t>((a * shape.photos_per_album + k) % shape.photos) + 1));
        }
        add(std::move(album));
    }
}

}  // namespace

std::string photo_path(const LibraryShape& shape, std::int64_t i) {
    if (shape.folders == 0) return fmt::format("{}/{}.jpg", shape.root, i);
    const std::int64_t folder = i % shape.folders;
    // With 200 folders, 50 to a parent, photo 375 lies in folder 175 and gets p003/f00175/375.jpg
    // under the root; folders_per_parent must not be 0 here.
    return fmt::format("{}/p{:03}/f{:05}/{}.jpg", shape.root, folder / shape.folders_per_parent, folder, i);
}

void fill(engine::Session& session, const LibraryShape& shape) {
    for (std::int64_t i = 0; i < shape.photos; ++i) {
        const catalog::PhotoId id = session.new_photo_id();
        catalog::Photo p = catalog::Photo::make(id, catalog::Source::file(photo_path(shape, i)),
                                                fmt::format("IMG_{:06}.jpg", i), "JPEG", kWidth, kHeight,
                                                "2026-01-01T00:00:00");
        p.captured = capture_time(i);
        if (shape.ratings) p.rating = static_cast<std::uint8_t>(i % kRatings);
        if (shape.keywords > 0) {
            p.meta.keywords.push_back(fmt::format("Keyword {:05}", i % shape.keywords));
            const std::int64_t second = (kKeywordStride * i + 1) % shape.keywords;
            // The two formulas can meet, and the photo then carries a single keyword: with 5
            // keywords, i = 4 gives 4 both times (29 % 5).
            if (second != i % shape.keywords) p.meta.keywords.push_back(fmt::format("Keyword {:05}", second));
        }
        (void)session.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}});
    }
    add_albums(session, shape);
}

std::unique_ptr<engine::Session> synthetic_session(const LibraryShape& shape) {
    auto session = std::make_unique<engine::Session>();
    fill(*session, shape);
    return session;
}

std::unique_ptr<vm::ui::shell::VelmoraApp> synthetic_app(const LibraryShape& shape) {
    return std::make_unique<vm::ui::shell::VelmoraApp>(synthetic_session(shape),
                                                       vm::ui::shell::UiState::make_default(),
                                                       std::make_shared<vm::ui::shell::FrameWaker>());
}

}  // namespace vm::bench::ui
