// The photos a command acts on, through Session::execute and the whole command table: an "ids" that is not
// a list of photo ids is refused before any command runs, naming the bad entry; a repeated id costs what
// one does; without "ids" a command acts on the selection whether or not the view shows it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <engine/commands/command.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <iostream>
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
    album.id = CatalogInPlace{s}.new_album_id();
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

// Whether the row's "ids" are photos.
bool takes_photo_ids(const CommandSpec& spec) {
    return std::ranges::any_of(spec.id_keys,
                               [](const IdKey& k) { return k.key == "ids" && k.names == Names::photos; });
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
        EXPECT_EQ(takes_photo_ids(spec), spec.name != "preset.export") << spec.name;
        if (!takes_photo_ids(spec)) continue;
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
        if (spec.run == nullptr || !takes_photo_ids(spec) || !documents_ids(spec)) continue;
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

// ---- The photo gate, walked over the whole table.

// A private folder for one library, removed at the end.
struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-gate-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// A library on disk with photos 1 to 3 on real JPEG files beside it, photos 2 and 3 stacked, photo 2
// selected and photo 3 active, and the settings of photo 3 copied: every command that a photo, a stack,
// an undo step or a library makes available can run.
void fill_on_disk(Session& s, const std::filesystem::path& folder) {
    auto opened = s.open_library(folder / "gate.vmlx");
    ASSERT_TRUE(opened) << opened.error().to_string();
    const std::filesystem::path sample = std::filesystem::path(VM_SAMPLES_DIR) / "jpeg" / "exiftool_XMP.jpg";
    for (std::uint64_t i = 0; i < kPhotos; ++i) {
        const PhotoId id = s.new_photo_id();
        const std::filesystem::path file = folder / fmt::format("IMG_{}.jpg", id.value);
        std::filesystem::copy_file(sample, file);
        auto photo = catalog::Photo::make(id, catalog::Source::file(file.string()), file.filename().string(),
                                          "jpeg", 60, 40, "2024-02-01T00:00:00");
        photo.captured = fmt::format("2024-01-01T10:0{}:00", i);
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    }
    // Photos 2 and 3 stacked, so that the stack commands can run.
    s.select(Selection{{PhotoId{3}}, PhotoId{3}});
    ASSERT_EQ(answer(s, "stack.group", R"({"ids": [2, 3], "top": 2, "collapsed": false})"),
              R"({"count":2,"stack":1})");
    ASSERT_TRUE(s.execute("develop.copy", json::Value::object()));
    s.select(Selection{{kSelected}, PhotoId{3}});
}

// A photo key's value that is no photo id, as JSON and as the refusal quotes it.
struct NotAnId {
    const char* json;
    const char* quoted;
};
constexpr NotAnId kNotIds[] = {{R"("3")", R"("3")"}, {R"({"a": 3})", R"({"a":3})"},
                               {"3.5", "3.5"},       {"-3", "-3"},
                               {"true", "true"},     {"99", "99"}};
constexpr std::uint64_t kNoPhoto = 99;

struct GateCase {
    std::string value;   // the key's value
    std::string answer;  // the refusal expected, or empty where the photo is named in `failed`
};

// The values that try the photo key `k` of `spec`, each with the answer the gate gives.
std::vector<GateCase> gate_cases(const CommandSpec& spec, const IdKey& k) {
    const std::string refused = fmt::format("error: invalid parameters for `{}`: ", spec.name);
    const std::string unknown = spec.unknown_photos_failed
                                    ? std::string()
                                    : fmt::format("error: no such photo PhotoId({})", kNoPhoto);
    std::vector<GateCase> out;
    for (const NotAnId& v : kNotIds) {
        const bool photo_id = v.json == std::string_view("99");
        switch (k.names) {
            case Names::photo:
                out.push_back({v.json, photo_id ? unknown
                                                : refused + fmt::format("`{}` must be a photo id, not {}",
                                                                        k.key, v.quoted)});
                break;
            case Names::photos:
                out.push_back({v.json, refused + fmt::format("`{}` must be an array of photo ids, not {}",
                                                             k.key, v.quoted)});
                out.push_back({fmt::format("[{}]", v.json),
                               photo_id ? unknown
                                        : refused + fmt::format("`{}[0]` must be a photo id, not {}", k.key,
                                                                v.quoted)});
                break;
            case Names::photo_in_each:
                out.push_back(
                    {v.json, refused + fmt::format("`{}` must be an array, not {}", k.key, v.quoted)});
                out.push_back({fmt::format(R"([{{"{}": {}, "index": 0}}])", k.member, v.json),
                               photo_id ? unknown
                                        : refused + fmt::format("`{}[0].{}` must be a photo id, not {}",
                                                                k.key, k.member, v.quoted)});
                break;
            case Names::own:
                break;
        }
    }
    return out;
}

// Every row of the table, every key it declares as naming photos, every kind of value that is no photo
// id and an id of no photo: the command is refused before it runs (or, for a command that lists what it
// could not use, names the photo in its `failed`), and no photo, file or selection changes.
TEST(PhotoGate, EveryPhotoKeyOfEveryRowRefusesWhatIsNoPhoto) {
    std::size_t rows = 0;
    std::size_t keys = 0;
    std::size_t cases = 0;
    std::vector<std::string> unavailable;
    for (const CommandSpec& spec : cmd::command_specs()) {
        if (spec.run == nullptr) continue;
        SCOPED_TRACE(spec.name);
        Folder folder;
        Session s;
        fill_on_disk(s, folder.path);
        if (spec.available != nullptr && spec.available(s)) {
            unavailable.emplace_back(spec.name);
            continue;
        }
        const std::string before = s.catalog().to_snapshot();
        const Selection selected = s.selection();
        bool walked = false;
        for (const IdKey& k : spec.id_keys) {
            const std::vector<GateCase> tried = gate_cases(spec, k);
            if (tried.empty()) continue;
            walked = true;
            ++keys;
            for (const GateCase& c : tried) {
                SCOPED_TRACE(fmt::format("{}: {}", k.key, c.value));
                const std::string got = answer(s, spec.name, fmt::format(R"({{"{}": {}}})", k.key, c.value));
                if (c.answer.empty()) {
                    // Named among the photos it could not use, unless the command is refused for what
                    // else it lacks here (faces.detect without its detector).
                    EXPECT_TRUE(got.find(fmt::format(R"("id":{})", kNoPhoto)) != std::string::npos ||
                                got.starts_with("error: "))
                        << got;
                } else {
                    EXPECT_EQ(got, c.answer);
                }
                EXPECT_EQ(s.catalog().to_snapshot(), before);
                EXPECT_EQ(s.selection(), selected);
                ++cases;
            }
        }
        for (std::uint64_t i = 1; i <= kPhotos; ++i)
            EXPECT_TRUE(std::filesystem::exists(folder.path / fmt::format("IMG_{}.jpg", i))) << i;
        if (walked) ++rows;
    }
    std::cout << fmt::format("photo gate: {} rows, {} photo keys, {} cases; unavailable here: {}\n", rows,
                             keys, cases, fmt::join(unavailable, ", "));
    EXPECT_GT(rows, 250u);
}

// What the help text of a row's parameters says of one key: its name and the words after its colon.
struct HelpKey {
    std::string key;
    std::string annotation;
};

// The keys of the parameters part of the help (before the arrow to the result), with their words.
std::vector<HelpKey> help_keys(std::string_view help) {
    const std::string text(help.substr(0, help.find("\u2192")));
    static const std::regex key(R"((?:^|[{,|])\s*(\w+)\??(?:\s*:\s*([^,}]*))?)");
    std::vector<HelpKey> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[1].str(), (*it)[2].str()});
    return out;
}

bool names_photos(std::string_view annotation) {
    static const std::regex photo(
        R"(^\s*(photoIds?|photo ids?\b.*|photoId|id|\[\s*(photo|photoIds?|photoId|photo ids?\b[^\]]*|id)\s*\]|\[\{\s*photo\b.*))");
    return std::regex_match(std::string(annotation), photo);
}

bool names_other(std::string_view annotation) {
    static const std::regex other(
        R"((albumId|presetId|maskId|folderId|profile id|lut:|installed|controlId))");
    return std::regex_search(std::string(annotation), other);
}

const IdKey* declared(const CommandSpec& spec, std::string_view key) {
    for (const IdKey& k : spec.id_keys)
        if (k.key == key) return &k;
    return nullptr;
}

// A row whose help names a key of photo ids declares it as one; an "id" or "ids" it names is declared as
// photos or as its own; a key that names an album, a preset, a mask or a model is not taken as photos;
// and a row that declares keys of its own names them in its help.
TEST(PhotoGate, EveryRowDeclaresThePhotoKeysItsHelpNames) {
    std::size_t photo_keys = 0;
    for (const CommandSpec& spec : cmd::command_specs()) {
        if (spec.run == nullptr) continue;
        SCOPED_TRACE(fmt::format("{}: {}", spec.name, spec.params));
        const std::vector<HelpKey> help = help_keys(spec.params);
        for (const HelpKey& h : help) {
            const IdKey* k = declared(spec, h.key);
            const bool photo = k != nullptr && k->names != Names::own;
            if (names_other(h.annotation)) {
                EXPECT_FALSE(photo) << h.key << " names something else: " << h.annotation;
            } else if (names_photos(h.annotation) || h.key == "ids") {
                EXPECT_TRUE(photo) << h.key << " names photos: " << h.annotation;
                if (k != nullptr && h.annotation.starts_with("[{")) {
                    EXPECT_EQ(k->names, Names::photo_in_each) << h.key;
                }
                photo_keys += photo ? 1 : 0;
            } else if (h.key == "id") {
                EXPECT_NE(k, nullptr) << "the row does not say what its `id` names";
                photo_keys += photo ? 1 : 0;
            }
        }
        if (spec.id_keys.data() == std::data(kTargetKeys)) continue;
        for (const IdKey& k : spec.id_keys)
            EXPECT_TRUE(std::ranges::any_of(help, [&](const HelpKey& h) { return h.key == k.key; }) ||
                        k.key == "ids" || k.key == "id")
                << k.key << " is declared but not in the help";
    }
    std::cout << fmt::format("photo keys named in the help and declared: {}\n", photo_keys);
}

}  // namespace
}  // namespace vm::engine::photo_ids_test
