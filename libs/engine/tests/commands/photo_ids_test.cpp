// The photos a command acts on, through Session::execute and the whole command table: an "ids" that is not
// a list of photo ids is refused before any command runs, naming the bad entry; a repeated id costs what
// one does; without "ids" a command acts on the selection whether or not the view shows it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <engine/commands/command.hpp>
#include <engine/session/session.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "parse_json.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::photo_ids_test {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;

constexpr std::uint64_t kPhotos = 3;
constexpr PhotoId kSelected{2};

// Photos 1 to 3 without files, album 1 holding photo 3; photo 2 is selected and active.
void fill(Session& s) {
    for (std::uint64_t i = 0; i < kPhotos; ++i) {
        const PhotoId id = s.new_photo_id();
        auto photo =
            catalog::Photo::make(id, catalog::Source::file(fmt::format("/nowhere/{}.jpg", id.value)),
                                 fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2024-02-01T00:00:00");
        photo.captured = fmt::format("2024-01-01T10:0{}:00", i);
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    }
    catalog::Album album;
    album.id = CatalogInPlace{s}.catalog().alloc_album_id();
    album.name = "Trip";
    album.photos = {PhotoId{3}};
    ASSERT_TRUE(s.apply_system(Op{Op::AddAlbum{album}}));
    s.select(Selection::single(kSelected));
}

std::string answer(Session& s, std::string_view name, std::string_view params) {
    auto r = s.execute(name, parse(params));
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

// What the command lists of its parameters names "ids" (its help text).
bool documents_ids(const CommandSpec& spec) {
    static const std::regex word("\\bids\\b");
    return std::regex_search(spec.params.begin(), spec.params.end(), word);
}

struct Malformed {
    const char* ids;
    const char* why;
};
constexpr Malformed kMalformed[] = {
    {"3", "`ids` must be an array of photo ids, not 3"},
    {R"("4")", R"(`ids` must be an array of photo ids, not "4")"},
    {R"({"a": 3})", R"(`ids` must be an array of photo ids, not {"a":3})"},
    {"null", "`ids` must be an array of photo ids, not null"},
    {R"(["3"])", R"(`ids[0]` must be a photo id, not "3")"},
    {"[3.0]", "`ids[0]` must be a photo id, not 3.0"},
    {"[-3]", "`ids[0]` must be a photo id, not -3"},
    {"[1, 2.5]", "`ids[1]` must be a photo id, not 2.5"},
    {"[1, [2]]", "`ids[1]` must be a photo id, not [2]"},
};

// The commands a script would point at the wrong photos, refused with the entry named; the selected photo is
// not touched, and an absent "ids" still means the selection.
TEST(PhotoIds, AMalformedIdsIsRefusedNamingTheBadEntry) {
    struct Command {
        const char* name;
        const char* more;  // the other parameters
    };
    constexpr Command kCommands[] = {
        {"photo.rate", R"("rating": 4)"},     {"photo.delete", ""},      {"photo.deletePermanently", ""},
        {"album.addPhotos", R"("id": 1)"},    {"photo.virtualCopy", ""}, {"photo.flag", R"("flag": "pick")"},
        {"photo.setMeta", R"("title": "T")"}, {"photo.rotateLeft", ""},
    };
    for (const Command& c : kCommands) {
        for (const Malformed& m : kMalformed) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, m.ids));
            Session s;
            fill(s);
            const std::string before = s.catalog().to_snapshot();
            const std::string params =
                fmt::format(R"({{"ids": {}{}{}}})", m.ids, *c.more != '\0' ? ", " : "", c.more);
            EXPECT_EQ(answer(s, c.name, params),
                      fmt::format("error: invalid parameters for `{}`: {}", c.name, m.why));
            EXPECT_EQ(s.catalog().to_snapshot(), before);
        }
    }
    Session s;
    fill(s);
    EXPECT_EQ(answer(s, "photo.rate", R"({"rating": 4})"), R"({"changed":1})");
    EXPECT_EQ(s.catalog().photo(kSelected)->rating, 4);
    // An empty list names no photo.
    EXPECT_EQ(answer(s, "photo.rate", R"({"ids": [], "rating": 1})"), R"({"changed":0})");
    EXPECT_EQ(s.catalog().photo(kSelected)->rating, 4);
}

// Every command of the table whose "ids" are photos refuses a malformed one before it runs, whatever else it
// is given; preset.export's "ids" name presets and are its own to read.
TEST(PhotoIds, EveryPhotoCommandOfTheTableRefusesAMalformedIds) {
    std::size_t checked = 0;
    std::vector<std::string> unavailable;
    for (const CommandSpec& spec : cmd::command_specs()) {
        if (spec.run == nullptr) continue;
        EXPECT_EQ(spec.photo_ids, spec.name != "preset.export") << spec.name;
        if (!spec.photo_ids) continue;
        Session s;
        fill(s);
        if (spec.available != nullptr && spec.available(s)) {
            unavailable.emplace_back(spec.name);
            continue;
        }
        const std::string before = s.catalog().to_snapshot();
        for (const Malformed& m : {kMalformed[0], kMalformed[4]}) {
            EXPECT_EQ(answer(s, spec.name, fmt::format(R"({{"ids": {}}})", m.ids)),
                      fmt::format("error: invalid parameters for `{}`: {}", spec.name, m.why));
        }
        EXPECT_EQ(s.catalog().to_snapshot(), before) << spec.name;
        EXPECT_EQ(s.selection().ids, std::vector<PhotoId>{kSelected}) << spec.name;
        ++checked;
    }
    // Most commands can run in this session; those that cannot are refused as unavailable first.
    EXPECT_GT(checked, 200u) << fmt::format("{}", fmt::join(unavailable, ", "));
}

// Each command that takes "ids" gives the same answer and leaves the same catalog for [1, 1, 1] as for [1]:
// no repeat is done twice (virtual copies, rotations, exports, stacks, selections ...).
TEST(PhotoIds, EveryCommandTakingIdsDoesARepeatedIdOnce) {
    // Parameters enough for most commands to get past their own checks; the others are refused alike.
    constexpr std::string_view kMore =
        R"("id": 1, "rating": 3, "flag": "pick", "label": "red", "title": "T", "addKeywords": ["k"],
           "values": {"light.exposure": 0.5}, "template": "{name}-x", "dryRun": true, "start": 1)";
    std::size_t compared = 0;
    for (const CommandSpec& spec : cmd::command_specs()) {
        if (spec.run == nullptr || !spec.photo_ids || !documents_ids(spec)) continue;
        SCOPED_TRACE(spec.name);
        Session once;
        Session repeated;
        fill(once);
        fill(repeated);
        // A build that answers while it runs is waited for, so that both answers are its ending.
        const std::string more = spec.name == "library.buildPreviews"
                                     ? fmt::format(R"({}, "wait": true)", kMore)
                                     : std::string(kMore);
        const std::string a = answer(once, spec.name, fmt::format(R"({{"ids": [1], {}}})", more));
        const std::string b = answer(repeated, spec.name, fmt::format(R"({{"ids": [1, 1, 1], {}}})", more));
        EXPECT_EQ(b, a);
        EXPECT_EQ(repeated.catalog().to_snapshot(), once.catalog().to_snapshot());
        EXPECT_EQ(repeated.selection().ids, once.selection().ids);
        EXPECT_EQ(repeated.undo().size(), once.undo().size());
        ++compared;
    }
    EXPECT_GT(compared, 40u);
}

// Without "ids" a command acts on the selection the script made, also when the view does not show it; the
// window's rule (targets_in_view) keeps to the selected photos in view.
TEST(PhotoIds, ACommandWithoutIdsActsOnTheSelectionOutOfView) {
    Session s;
    fill(s);
    ASSERT_TRUE(s.execute("photo.rate", parse(R"({"ids": [1], "rating": 5})")));
    ASSERT_TRUE(s.execute("library.filter", parse(R"({"rating": 5})")));
    ASSERT_EQ(*s.visible(), std::vector<PhotoId>{PhotoId{1}});
    ASSERT_TRUE(s.execute("library.select", parse(R"({"ids": [3, 1, 3], "active": 3})")));
    EXPECT_EQ(s.selection().ids, (std::vector<PhotoId>{PhotoId{3}, PhotoId{1}}));
    EXPECT_EQ(answer(s, "photo.virtualCopy", "{}"), R"({"ids":[4,5]})");
    EXPECT_EQ(s.catalog().photo(PhotoId{4})->copy_of, PhotoId{3});
    ASSERT_TRUE(s.execute("library.select", parse(R"({"ids": [3, 1]})")));
    EXPECT_EQ(answer(s, "photo.label", R"({"label": "blue"})"), R"({"changed":2})");

    s.set_targets_in_view(true);
    EXPECT_EQ(s.targets(json::Value::object()), std::vector<PhotoId>{PhotoId{1}});
    EXPECT_EQ(answer(s, "photo.label", R"({"label": "red"})"), R"({"changed":1})");
    EXPECT_EQ(s.catalog().photo(PhotoId{3})->label, catalog::ColorLabel::Blue);
    EXPECT_EQ(s.catalog().photo(PhotoId{1})->label, catalog::ColorLabel::Red);
    // Given ids are the targets whatever the view shows.
    EXPECT_EQ(answer(s, "photo.label", R"({"ids": [3], "label": "green"})"), R"({"changed":1})");
    EXPECT_EQ(s.catalog().photo(PhotoId{3})->label, catalog::ColorLabel::Green);
}

}  // namespace
}  // namespace vm::engine::photo_ids_test
