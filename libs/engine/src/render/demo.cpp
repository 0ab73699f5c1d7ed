// The demo library: its photos, their develop changes and its albums.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <string_view>

#include "session/catalog_in_place.hpp"

namespace vm::engine::demo {

namespace {

constexpr std::string_view kImported = "2026-09-28T09:30:00";
constexpr std::string_view kCreator = "Kestrane Ruzidav Demo";
// Scene 3 gets 5 stars, and scene 10 gets 4, because 10 mod 8 is 2.
constexpr std::array<std::uint8_t, 8> kRatings{0, 3, 4, 5, 2, 0, 4, 3};  // by id mod 8

// Depends only on the id, so each load gives the same flags: 1, 7 and 13 are picks, 4, 10 and 16
// are rejects.
catalog::Flag flag_of(std::uint32_t n) {
    if (n % 6 == 1) return catalog::Flag::Pick;
    if (n % 6 == 4) return catalog::Flag::Reject;
    return catalog::Flag::None;
}

// The develop settings of a scene: the defaults with the edits of scenes 3, 4 and 9.
develop::DevelopSettings settings_of(std::uint32_t n) {
    develop::DevelopSettings s;
    switch (n) {
        case 3:
            s.light.highlights = -60;
            s.light.shadows = 35;
            s.color.vibrance = 25;
            s.vignette.amount = -20;
            break;
        case 4:
            s.light.exposure = 0.35;
            s.effects.clarity = 20;
            s.effects.dehaze = 15;
            break;
        case 9:
            s.treatment = develop::Treatment::Bw;
            s.light.contrast = 35;
            break;
        default:
            break;
    }
    return s;
}

// Builds the catalog record from the scene's own data plus values derived from its id, with a demo
// source in place of a file path. Scene 3 is named VM01221.JPG, as 7 * 3 + 1200 is 1221 padded to
// five digits.
catalog::Photo photo_of(const scenes::Scene& scene, catalog::PhotoId id) {
    const std::uint32_t n = scene.id;
    auto photo = catalog::Photo::make(id, catalog::Source::demo(n), fmt::format("VM{:05}.JPG", 7 * n + 1200),
                                      "JPEG", scene.width, scene.height, std::string(kImported));
    photo.captured = scene.captured;
    // An invented size of a third of a byte per pixel: 6000 by 4000 gives 8,000,000. Widening the
    // first factor makes the multiplication run in 64 bits.
    photo.file_size = std::uint64_t{scene.width} * scene.height / 3;
    catalog::Meta& m = photo.meta;
    m.camera = std::string(scene.camera);
    m.lens = std::string(scene.lens);
    m.shutter = std::string(scene.shutter);
    m.focal_mm = scene.focal_mm;
    m.aperture = scene.aperture;
    m.iso = scene.iso;
    m.location = std::string(scene.place);
    m.title = scene.title;
    m.creator = std::string(kCreator);
    m.keywords = scene.keywords;
    // Taking the remainder by the table's own size keeps the index in range if entries are added.
    photo.rating = kRatings[n % kRatings.size()];
    photo.flag = flag_of(n);
    photo.develop = catalog::make_settings(settings_of(n));
    return photo;
}

// Matches a whole keyword exactly, so a scene tagged "night sky" would not be found by "night".
bool has_keyword(const scenes::Scene& scene, std::string_view word) {
    return std::ranges::find(scene.keywords, word) != scene.keywords.end();
}

catalog::Album album_of(catalog::AlbumId id, std::string name, std::optional<catalog::AlbumId> parent,
                        std::vector<catalog::PhotoId> photos) {
    catalog::Album a;
    a.id = id;
    a.name = std::move(name);
    a.parent = parent;
    // The first photo becomes the cover and must be read before the list is moved away below. An
    // empty album gets no cover.
    if (!photos.empty()) a.cover = photos.front();
    a.photos = std::move(photos);
    a.order = 0;
    return a;
}

}  // namespace

// Collects the photos, the folder and the albums as one list of ops and hands it to the catalog in
// a single build. Ids are drawn while the list is made, because albums refer to photos and to
// their folder by id.
void load(Session& session) {
    const CatalogInPlace cat{session};
    const std::vector<scenes::Scene> scenes = scenes::demo_library();
    std::vector<catalog::Op> ops;
    // Runs parallel to `scenes`: ids[i] belongs to scenes[i], which the album lookups below depend
    // on.
    std::vector<catalog::PhotoId> ids;
    for (const scenes::Scene& scene : scenes) {
        const catalog::PhotoId id = cat.new_photo_id();
        ids.push_back(id);
        ops.emplace_back(catalog::Op::AddPhoto{photo_of(scene, id)});
    }

    // Kept in a variable since the albums inside the folder name it as their parent. The folder's
    // op also goes into the list ahead of theirs.
    const catalog::AlbumId travel = cat.new_album_id();
    catalog::Album folder;
    folder.id = travel;
    folder.name = "Travel 2026";
    folder.folder = true;
    ops.emplace_back(catalog::Op::AddAlbum{std::move(folder)});

    // The photos of the scenes with any of the words, in word order and then scene order.
    const auto with_words = [&](std::initializer_list<std::string_view> words) {
        std::vector<catalog::PhotoId> out;
        for (std::string_view word : words)
            for (std::size_t i = 0; i < scenes.size(); ++i)
                if (has_keyword(scenes[i], word)) out.push_back(ids[i]);
        return out;
    };
    std::vector<catalog::PhotoId> portfolio;
    // Takes every third photo starting with the first: with ten photos these are positions 0, 3, 6
    // and 9.
    for (std::size_t i = 0; i < ids.size(); i += 3) portfolio.push_back(ids[i]);

    // One row per album; `in_travel` chooses between the travel folder and the top level as its
    // parent.
    struct Planned {
        std::string_view name;
        bool in_travel;
        std::vector<catalog::PhotoId> photos;
    };
    // The photo lists are worked out here, from `scenes` and `ids`, so both must be complete by
    // this point.
    const Planned albums[] = {
        {"Mountains", true, with_words({"mountains"})}, {"Coastlines", true, with_words({"ocean", "beach"})},
        {"Deserts", true, with_words({"desert"})},      {"Night Sky", false, with_words({"night"})},
        {"Garden", false, with_words({"flower"})},      {"Portfolio", false, portfolio},
    };
    for (const Planned& p : albums) {
        const catalog::AlbumId id = cat.new_album_id();
        ops.emplace_back(catalog::Op::AddAlbum{
            album_of(id, std::string(p.name), p.in_travel ? std::optional(travel) : std::nullopt, p.photos)});
    }

    cat.build(std::move(ops));

    // Done after the build so that the new photos can be among the visible ones. The first of them
    // is selected; a missing or empty list leaves the selection as it was.
    const auto shown = session.visible();
    if (shown && !shown->empty()) session.select(Selection::single(shown->front()));
}

}  // namespace vm::engine::demo

namespace vm::engine {

// Fills the session in place through a reference and then passes ownership to the caller.
std::unique_ptr<Session> Session::with_demo() {
    auto session = std::make_unique<Session>();
    demo::load(*session);
    return session;
}

}  // namespace vm::engine
