/*
 * Fills a library model in memory with made-up photos, albums and stacks, which can then be handed
 * over as a catalog. Photos come first, because albums and stacks refer to them by id and rely on
 * those ids running from 1 without gaps. Each photo gets its metadata, settings and edit history
 * before it enters the map as a shared const object. Untouched photos mostly share a few settings
 * handles, while each edit step gets a handle of its own.
 */
#include "synthetic_library.hpp"

#include <array>
#include <catalog/catalog.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vm::catalog::synthetic {

// The state moves by a fixed odd step, so it passes through all 2^64 values before repeating. The
// shifts and multiplications work on a copy and never feed back into the state.
std::uint64_t Rng::next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

namespace {

// Entries of these tables are picked by a draw modulo the table size, so adding, removing or
// reordering entries changes which values a given seed produces.
constexpr std::array<std::string_view, 6> kCameras{"Canon EOS R5", "NIKON Z 6_2",   "ILCE-7M4",
                                                   "X-T4",         "iPhone 13 Pro", "LEICA Q2"};
constexpr std::array<std::string_view, 5> kLenses{"RF24-105mm F4 L IS USM", "NIKKOR Z 50mm f/1.8 S",
                                                  "FE 85mm F1.8", "XF35mmF1.4 R", ""};
constexpr std::array<std::string_view, 16> kKeywords{"Places|France|Paris",
                                                     "Places|Italy|Rome",
                                                     "Places|Norway",
                                                     "family",
                                                     "birthday",
                                                     "holiday",
                                                     "landscape",
                                                     "portrait",
                                                     "Animals|Dogs",
                                                     "Animals|Birds|Heron",
                                                     "snow",
                                                     "beach",
                                                     "night",
                                                     "architecture",
                                                     "Événements|Mariage",
                                                     "macro"};
constexpr std::array<std::string_view, 8> kPeople{"Ana", "Bruno", "Chloé", "Dmitri",
                                                  "Eve", "Farid", "Grete", "Hiro"};
constexpr std::array<std::string_view, 4> kRawFormats{"cr3", "nef", "arw", "raf"};
constexpr std::array<std::string_view, 6> kLabels{"Crop",     "Exposure",  "White Balance",
                                                  "Contrast", "Auto Tone", "Heal"};

// Pads to two digits: 7 gives "07". The modulo keeps the result at two digits, so it fits the
// buffer.
std::string two(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02u", v % 100);
    return b;
}

// Gives text such as 2021-03-07T09:05:00, with a year from year_lo to year_lo + 5. Days stop at 28
// so that the date exists in every month, February included.
std::string date_text(Rng& r, unsigned year_lo) {
    const unsigned y = year_lo + static_cast<unsigned>(r.below(6));
    const unsigned mo = 1 + static_cast<unsigned>(r.below(12));
    const unsigned d = 1 + static_cast<unsigned>(r.below(28));
    return std::to_string(y) + "-" + two(mo) + "-" + two(d) + "T" + two(static_cast<unsigned>(r.below(24))) +
           ":" + two(static_cast<unsigned>(r.below(60))) + ":" + two(static_cast<unsigned>(r.below(60)));
}

// A plausible edit on top of the given settings: a few sliders moved, sometimes a curve or a spot.
DevelopSettings edit(Rng& r, DevelopSettings s) {
    // One call changes one control and leaves the rest of s as it came. Edits add up because
    // make_library passes the result back in; drawing the same case again replaces the earlier
    // value.
    switch (r.below(8)) {
        case 0:
            // Rounds to two decimals: 1.23456 becomes 123.456, then 123, then 1.23.
            s.light.exposure = std::round(r.range(-2.0, 2.0) * 100.0) / 100.0;
            break;
        case 1:
            s.light.contrast = std::round(r.range(-50.0, 50.0));
            break;
        case 2:
            s.wb.mode = develop::WbMode::Custom;
            s.wb.temp = std::round(r.range(3000.0, 9000.0));
            break;
        case 3:
            s.light.shadows = r.range(0.0, 80.0);
            break;  // an unrounded value: full 17 digits
        case 4:
            s.effects.clarity = std::round(r.range(0.0, 40.0));
            break;
        case 5:
            s.detail.sharpen_amount = std::round(r.range(20.0, 80.0));
            break;
        case 6:
            // Replaces the whole curve. The ends stay fixed and the inner heights cannot cross (at
            // most 0.3, then at least 0.7), so the points always rise.
            s.curve.master = {{0.0, 0.0}, {0.25, r.range(0.15, 0.3)}, {0.75, r.range(0.7, 0.85)}, {1.0, 1.0}};
            break;
        default:
            s.vignette.amount = std::round(r.range(-60.0, 0.0));
            break;
    }
    return s;
}

}  // namespace

// One generator serves the whole library, so a draw added, removed or moved shifts everything
// generated after it. Changing the photo count therefore also changes the albums and stacks, while
// changing the stack count leaves photos and albums as they were.
Library make_library(const Options& o) {
    Rng r(o.seed);
    Library lib;
    const SettingsHandle plain = make_settings(DevelopSettings{});
    const SettingsHandle raw_default = make_settings(DevelopSettings::for_raw(6500.0, 0.0));

    for (std::size_t i = 0; i < o.photos; ++i) {
        // Ids run from 1 to o.photos; the albums and stacks below depend on this when they draw an
        // id as a number.
        const PhotoId id{lib.next_photo++};
        const bool raw = r.chance(0.45);
        // The second draw happens only for photos that are not raw, so videos are about 0.55 ×
        // 0.03, or 1.65 %, of the library.
        const bool video = !raw && r.chance(0.03);
        const std::string folder = "/home/ana/Pictures/" + std::to_string(2019 + r.below(6)) + "/" +
                                   date_text(r, 2019).substr(0, 10);
        const std::string format =
            raw ? std::string(kRawFormats[r.below(kRawFormats.size())]) : (video ? "mp4" : "jpg");
        // Numbers run from 1000 to 9999 and then start again: indexes 0 and 9000 both give
        // IMG_1000. Tell photos apart by id, not by name.
        std::string name = "IMG_" + std::to_string(1000 + i % 9000) + "." + format;
        Photo p = Photo::make(id, Source::file(folder + "/" + name), name, format, raw ? 6000 : 4032,
                              raw ? 4000 : 3024, date_text(r, 2024));
        p.kind = raw ? MediaKind::Raw : (video ? MediaKind::Video : MediaKind::Image);
        p.file_size = 2'000'000 + r.below(40'000'000);
        if (r.chance(0.95)) p.captured = date_text(r, 2019);
        p.meta.camera = kCameras[r.below(kCameras.size())];
        p.meta.lens = kLenses[r.below(kLenses.size())];
        p.meta.focal_mm = static_cast<float>(24 + r.below(176));
        p.meta.aperture = std::array<float, 6>{1.4F, 1.8F, 2.8F, 4.0F, 5.6F, 8.0F}[r.below(6)];
        // Doubles from 30 up to 30 × 64, so the text runs from 1/30 to 1/1920.
        p.meta.shutter = "1/" + std::to_string(30 << r.below(7));
        p.meta.iso = static_cast<std::uint32_t>(100 << r.below(6));
        if (r.chance(0.2)) p.meta.gps = std::pair{r.range(-60.0, 70.0), r.range(-180.0, 180.0)};
        if (r.chance(o.keyword_share)) {
            // One to five draws with replacement, so a keyword can occur twice on a photo.
            const std::size_t n = 1 + r.below(5);
            for (std::size_t k = 0; k < n; ++k)
                p.meta.keywords.emplace_back(kKeywords[r.below(kKeywords.size())]);
        }
        if (r.chance(o.face_share)) {
            const std::size_t n = 1 + r.below(3);
            for (std::size_t k = 0; k < n; ++k) {
                Region g;
                const double x = r.range(0.0, 0.8);
                const double y = r.range(0.0, 0.8);
                // The corner lies below 0.8 and each side is at most 0.2, so the rectangle stays
                // within 0 to 1: x = 0.7 with width 0.2 ends at 0.9.
                g.rect = geom::Rect{x, y, x + r.range(0.05, 0.2), y + r.range(0.05, 0.2)};
                g.kind = RegionKind::named(RegionKind::Tag::Face);
                if (r.chance(0.7)) g.name = std::string(kPeople[r.below(kPeople.size())]);
                p.meta.regions.push_back(std::move(g));
            }
        }
        // The quotation marks belong to the title, so a quoted text format has to escape them.
        if (r.chance(0.05)) p.meta.title = "Untitled \"" + std::to_string(i) + "\"";
        p.rating = static_cast<std::uint8_t>(r.chance(0.3) ? 1 + r.below(5) : 0);
        if (r.chance(0.1)) p.flag = r.chance(0.8) ? Flag::Pick : Flag::Reject;
        if (r.chance(0.1)) p.label = kAllLabels[r.below(kAllLabels.size())];
        if (raw) {
            p.as_shot_wb = std::pair{std::round(r.range(4000.0, 7000.0)), std::round(r.range(-10.0, 10.0))};
            // The kind and the as-shot white balance are filled in before these calls on p; keep
            // that order. Only photos with a relative white balance share the raw handle.
            p.develop = p.relative_wb() ? raw_default : make_settings(p.camera_defaults());
        } else {
            p.develop = plain;
        }
        if (video) p.duration = std::round(r.range(2.0, 120.0) * 1000.0) / 1000.0;
        if (r.chance(0.5)) {
            // Two 64-bit values at 16 padded digits each, plus the terminating null. The digits
            // are random and not computed from any content.
            char hex[33];
            std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(r.next()),
                          static_cast<unsigned long long>(r.next()));
            p.content_hash = std::string(hex);
        }
        if (r.chance(o.edited_share)) {
            // At least one step, even when max_history is 0, since below(0) returns 0. The front()
            // and back() calls further down need that.
            const std::size_t steps = 1 + r.below(o.max_history);
            // Works on a copy, because the handle may be shared with many other photos.
            DevelopSettings s = *p.develop;
            for (std::size_t k = 0; k < steps; ++k) {
                s = edit(r, std::move(s));
                p.history.push_back(
                    HistoryStep{std::string(kLabels[r.below(kLabels.size())]), make_settings(s)});
            }
            // The current settings are the same handle as the last history step, so the two agree.
            p.develop = p.history.back().settings;
            p.edited = date_text(r, 2024);
            if (r.chance(0.3))
                p.versions.push_back(Version{"Version 1", date_text(r, 2024), p.develop, false});
            // Holds the settings after the first step, whereas "Version 1" holds the latest; with
            // a single step both use the same handle.
            if (r.chance(0.1))
                p.versions.push_back(Version{"Auto", date_text(r, 2024), p.history.front().settings, true});
        }
        if (r.chance(0.05)) {
            p.analysis = Analysis{
                static_cast<float>(r.range(0.0, 100.0)), static_cast<float>(r.range(0.0, 0.05)),
                r.chance(0.5) ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(r.below(500)))
                              : std::nullopt,
                r.chance(0.2)};
        }
        if (r.chance(0.1)) {
            p.local = true;
            // Runs when the fields above have their final values, and before p is moved from.
            p.set_local_baseline();
        }
        lib.photos.emplace(id, std::make_shared<Photo>(std::move(p)));
    }

    // Folders take the first album ids, so an album can only get a parent that already exists.
    // With the defaults, folders are 1 to 20 and albums 21 to 320.
    std::vector<AlbumId> folders;
    for (std::size_t i = 0; i < o.album_folders; ++i) {
        Album a;
        a.id = AlbumId{lib.next_album++};
        a.name = "Folder " + std::to_string(i + 1);
        a.folder = true;
        folders.push_back(a.id);
        lib.albums.emplace(a.id, std::move(a));
    }
    for (std::size_t i = 0; i < o.albums; ++i) {
        Album a;
        a.id = AlbumId{lib.next_album++};
        a.name = "Album " + std::to_string(i + 1);
        if (!folders.empty() && r.chance(0.6)) a.parent = folders[r.below(folders.size())];
        const std::size_t n = r.below(400);
        // Without the check on o.photos, an empty library would get albums pointing at photo 1,
        // because below(0) returns 0.
        for (std::size_t k = 0; k < n && o.photos > 0; ++k)
            a.photos.push_back(PhotoId{1 + r.below(o.photos)});
        if (!a.photos.empty() && r.chance(0.5)) a.cover = a.photos.front();
        if (r.chance(0.3)) a.order = static_cast<std::uint32_t>(r.below(100));
        a.quick = (i == 0);
        lib.albums.emplace(a.id, std::move(a));
    }
    for (std::size_t i = 0; i < o.stacks && o.photos > 1; ++i) {
        Stack s;
        s.id = StackId{lib.next_stack++};
        // Stops one short of the last photo, so a stack has at least two members. With 10 photos,
        // first = 9 and n = 4, the loop ends after 9 and 10.
        const std::uint64_t first = 1 + r.below(o.photos - 1);
        const std::size_t n = 2 + r.below(4);
        for (std::size_t k = 0; k < n && first + k <= o.photos; ++k) s.photos.push_back(PhotoId{first + k});
        s.collapsed = r.chance(0.7);
        lib.stacks.emplace(s.id, std::move(s));
    }
    lib.label_names[ColorLabel::Red] = "Urgent";
    lib.label_names[ColorLabel::Blue] = "Client « B »";
    return lib;
}

Options options_from_env() {
    Options o;
    // Parsing stops at the first character that is not a digit. Text without a number gives 0,
    // hence no photos, empty albums and no stacks.
    if (const char* n = std::getenv("VM_BENCH_PHOTOS")) o.photos = std::strtoull(n, nullptr, 10);
    return o;
}

Catalog to_catalog(Library lib) {
    Catalog cat;
    cat.photos = std::move(lib.photos);
    cat.albums = std::move(lib.albums);
    cat.stacks = std::move(lib.stacks);
    cat.label_names = std::move(lib.label_names);
    // The counters go along so that new ids continue after the used ones: 100,000 photos leave
    // next_photo at 100,001.
    cat.next_photo = lib.next_photo;
    cat.next_album = lib.next_album;
    cat.next_stack = lib.next_stack;
    return cat;
}

}  // namespace vm::catalog::synthetic
