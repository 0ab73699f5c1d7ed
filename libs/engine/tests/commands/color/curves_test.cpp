// Point-curve presets: normalisation, matching, the ".vmcurve" file, and the curve area's seven
// commands on a library opened on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <catalog/json.hpp>
#include <develop/settings.hpp>
#include <engine/commands/color/curves.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/curve_presets.hpp>
#include <fstream>
#include <iterator>

#include "parse_json.hpp"

namespace vm::engine::cmd::curves {

using formats::curves::builtin_presets;
using formats::curves::matches;
using formats::curves::normalize;
using formats::curves::parse_file;
using formats::curves::to_file;

namespace {

namespace fs = std::filesystem;
using test_json::parse;

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened gives an
// empty string and no error, so a search in the result simply finds nothing.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CurvePresets, Normalisation) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        CurvePoints in, out;
    };
    // An empty result stands for the straight line: fewer than two usable points, or points that
    // all lie on the diagonal, come to that. Otherwise points are sorted by x and limited to 0 to
    // 1, so (-0.5, 2) becomes (0, 1). Of points whose x is the same or nearly so, the first one
    // given stays: 0.3 and 0.3000001 leave one point. Points with a NaN or infinite coordinate are
    // dropped before the count, which is why the eighth row ends up empty with one point left.
    const Row rows[] = {
        {{{0.5, 0.5}}, {}},
        {{{0, 0}, {1, 1}}, {}},
        {{{0, 0}, {0.5, 0.5}, {1, 1}}, {}},
        {{{1, 1}, {0, 0.2}}, {{0, 0.2}, {1, 1}}},
        {{{-0.5, 2}, {1, 0}}, {{0, 1}, {1, 0}}},
        {{{0.3, 0.1}, {0.3000001, 0.9}, {1, 1}}, {{0.3, 0.1}, {1, 1}}},
        {{{0.3, 0.9}, {0.3, 0.1}, {1, 1}}, {{0.3, 0.9}, {1, 1}}},
        {{{nan, 0.5}, {0.2, inf}, {0.4, 0.6}}, {}},
        {{{nan, 0.5}, {0.2, 0.1}, {0.4, 0.6}}, {{0.2, 0.1}, {0.4, 0.6}}},
    };
    for (const Row& row : rows) EXPECT_EQ(normalize(row.in), row.out) << ::testing::PrintToString(row.in);
}

TEST(CurvePresets, MatchingAndApplying) {
    Session s;
    develop::ToneCurve curve;
    EXPECT_EQ(matching_preset(s, curve), "Linear");
    curve.red = {{0.1, 0.1}, {0.9, 0.9}};  // diagonal: still linear
    EXPECT_EQ(matching_preset(s, curve), "Linear");

    // These three values belong to the tone curve but not to a point-curve preset. They are set
    // away from their defaults here so the checks below can show that applying a preset leaves
    // them alone.
    curve.refine_saturation = 60;
    curve.split_mid = 40;
    curve.shadows = 10;
    const auto medium = builtin_presets()[1];
    apply(medium, curve);
    EXPECT_EQ(curve.master.size(), 5u);
    // The red points set above are gone: a preset replaces the points of all channels, also those
    // for which it has none.
    EXPECT_TRUE(curve.red.empty());
    EXPECT_EQ(matching_preset(s, curve), "Medium Contrast");
    apply(builtin_presets()[0], curve);
    EXPECT_TRUE(curve.master.empty());
    EXPECT_EQ(curve.refine_saturation, 60);
    EXPECT_EQ(curve.split_mid, 40);
    EXPECT_EQ(curve.shadows, 10);

    // A user copy of "Strong Contrast" is never the answer; a close user curve is.
    CurvePreset copy = builtin_presets()[2];
    copy.name = "Mine";
    copy.builtin = false;
    CurvePreset near = copy;
    near.name = "Near";
    // The two offsets lie on either side of the matching tolerance: a difference of 0.0000005
    // still counts as the same curve, one of 0.000002 does not.
    near.master[1][1] += 0.0000005;
    CurvePreset off = copy;
    off.name = "Off";
    off.master[1][1] += 0.000002;
    // The exact copy is put in the preferences so that two presets fit the curve at once, one
    // built in and one of the user's. The built-in name must win even so.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) { edited.curve_presets = {off, copy}; }));
    apply(builtin_presets()[2], curve);
    EXPECT_EQ(matching_preset(s, curve), "Strong Contrast");
    EXPECT_TRUE(matches(near, curve));
    EXPECT_FALSE(matches(off, curve));
}

TEST(CurvePresets, FileReading) {
    struct Row {
        const char* text;
        const char* result;  // the names read, or the error
    };
    // Three layouts are accepted: one preset object, an array of presets, and an object with a
    // `presets` array. Inside a list a preset may itself be an array of up to six values: the
    // name, four point lists and the built-in flag. Presets with a missing or blank name are
    // passed over, while a wrong type refuses the whole file. Names keep their outer spaces here,
    // as " C " shows; trimming is left to the import command.
    const Row rows[] = {
        {R"({"name": "One", "master": [[0, 0.1], [1, 0.9]]})", "One"},
        {R"([{"name": "A"}, ["B", [[0, 0.2], [1, 1]]]])", "A,B"},
        {R"({"format": "velmora.curvePresets", "version": 2, "presets": [{"name": " C "}]})", " C "},
        {R"({"format": "velmora.curvePresets", "version": 1})", "no curve presets in the file"},
        {R"({"presets": []})", "no curve presets in the file"},
        {R"({"presets": [{"name": "  "}, {"name": "\u3000"}, {}]})", "no curve presets in the file"},
        {R"({"name": "first", "name": "later"})", "later"},
        {"42", "not a curve preset file"},
        {"null", "not a curve preset file"},
        {R"({"presets": {"name": "x"}})", "not a curve preset file: `presets` must be an array"},
        {R"([["A", [], [], [], [], false, 7]])",
         "not a curve preset file: a preset array holds at most 6 values"},
        {R"([{"name": "A", "red": [[0, 1, 2]]}])",
         "not a curve preset file: a point of `red` must be an array of two numbers"},
        {R"([{"name": "A", "blue": [null]}])",
         "not a curve preset file: a point of `blue` must be an array of two numbers"},
        {R"([{"name": "A"}, "B"])", "not a curve preset file: a preset must be an object or an array"},
        {R"([{"name": 3}])", "not a curve preset file: `name` must be a string"},
    };
    for (const Row& row : rows) {
        const auto got = parse_file(row.text);
        std::string names;
        if (got)
            for (const CurvePreset& p : *got) names += (names.empty() ? "" : ",") + p.name;
        // The names joined by commas or the error message, so one column of the table can hold
        // either outcome.
        EXPECT_EQ(got ? names : got.error(), row.result) << row.text;
    }
    // Only the start of the message is compared, because the rest describes where the JSON broke
    // off.
    const auto broken = parse_file("{\"presets\": [");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("not a curve preset file: ")) << broken.error();
    // Integers read as doubles; the lists are kept as read, not normalised.
    const auto kept = parse_file(R"({"name": "K", "master": [[1, 1], [0, 0]], "builtin": true})");
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)[0].master, (CurvePoints{{1, 1}, {0, 0}}));
    EXPECT_TRUE((*kept)[0].builtin);
}

TEST(CurvePresets, FileWritingIsExactAndReadsBack) {
    CurvePreset medium = builtin_presets()[1];
    medium.green = {{0, 0.1}, {1, 0.95}};
    // The name holds a quotation mark and a two-byte UTF-8 letter, to test escaping on the way out
    // and back. All its point lists are empty, so the file also has to carry a linear preset
    // without losing it.
    const CurvePreset fade{"Fade \"\xC3\xA9\"", {}, {}, {}, {}, false};
    const std::string text = to_file({medium, fade});
    // The text must equal the stored file byte for byte, so a change in key order, number format
    // or spacing fails here even if it still reads back.
    EXPECT_EQ(text, file_text(fs::path(VM_ENGINE_GOLDEN_DIR) / "presets.vmcurve"));
    const auto back = parse_file(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    // The built-in flag is not written to the file, so a preset that was built in comes back as an
    // ordinary one. The expected value has to be changed to match before comparing.
    medium.builtin = false;
    EXPECT_EQ((*back)[0], medium);
    EXPECT_EQ((*back)[1], fade);
}

// The commands on a library folder with one photo whose original is a real file.
class CurveCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in the string it is given, so it needs a writable
        // buffer, and the folder's name can be read from the pattern only after the call.
        std::string pattern = (fs::temp_directory_path() / "vm-curves-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(s.open_library(dir_ / "lib.vmlx"));
        original_ = dir_ / "photo.jpg";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. The content is plain text and no picture: the curve commands here have to
        // work without decoding the original.
        std::ofstream(original_) << "original bytes";
        photo_ = s.new_photo_id();
        auto p = catalog::Photo::make(photo_, catalog::Source::file(original_.string()), "photo.jpg", "jpeg",
                                      30, 20, "2026-01-01T00:00:00");
        ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        s.select(Selection::single(photo_));
    }
    void TearDown() override {
        (void)s.close_library();  // the folder goes next: a failed closing changes nothing here
        fs::remove_all(dir_);
    }
    CommandResult run(std::string_view name, std::string_view params = "{}") {
        return s.execute(name, parse(params));
    }
    std::string text(const CommandResult& r) const { return r ? json::to_string(*r) : r.error().to_string(); }
    develop::DevelopSettings dev() const { return *s.develop_of(photo_); }
    // Reads the preferences from disk, not from the session, so a check on it proves that a
    // command really saved its change.
    std::string prefs_text() const { return file_text(dir_ / "lib.vmlx" / "prefs.json"); }
    std::vector<std::string> user_names() const {
        std::vector<std::string> out;
        for (const auto& p : s.prefs().curve_presets) out.push_back(p.name);
        return out;
    }
    // Bends the master curve away from the diagonal, since 0.4 goes to 0.55. Saving a preset needs
    // this first, because a linear curve is refused.
    void shape_master() { ASSERT_TRUE(run("develop.curve", R"({"points": [[0, 0], [0.4, 0.55], [1, 1]]})")); }

    Session s;
    fs::path dir_, original_;
    catalog::PhotoId photo_;
};

TEST_F(CurveCommands, ResetByChannel) {
    develop::DevelopSettings shaped = dev();
    shaped.curve.master = {{0, 0}, {0.5, 0.6}, {1, 1}};
    shaped.curve.red = {{0, 0.1}, {1, 1}};
    shaped.curve.refine_saturation = 60;
    shaped.curve.split_mid = 40;
    shaped.curve.shadows = 12;
    ASSERT_TRUE(s.set_develop(photo_, shaped, "Edit"));
    struct Row {
        const char* params;
        const char* reply;
        const char* label;
        bool master, red, parametric, refine;  // still as shaped
    };
    // A channel that isn't a string counts as "all", as the 5 in the first row shows. "point"
    // clears the point curves of the channels, "luma" just the master one, and "parametric" the
    // splits and regions. The saturation refinement goes back to 100 with "all" alone; the
    // narrower resets leave it at 60.
    const Row rows[] = {
        {R"({"channel": 5})", R"({"channel":"all"})", "Reset Tone Curve", false, false, false, false},
        {R"({"channel": "parametric"})", R"({"channel":"parametric"})", "Reset Tone Curve (parametric)", true,
         true, false, true},
        {R"({"channel": "luma"})", R"({"channel":"luma"})", "Reset Tone Curve (luma)", false, true, true,
         true},
        {R"({"channel": "point"})", R"({"channel":"point"})", "Reset Tone Curve (point)", false, false, true,
         true},
        {R"({"channel": "red"})", R"({"channel":"red"})", "Reset Tone Curve (red)", true, false, true, true},
    };
    for (const Row& row : rows) {
        // The shaped curve is put back before each row, so a row never sees what the one before it
        // has reset.
        ASSERT_TRUE(s.set_develop(photo_, shaped, "Edit"));
        EXPECT_EQ(text(run("curve.reset", row.params)), row.reply);
        EXPECT_EQ(s.undo().back().label, row.label);
        const auto& c = dev().curve;
        EXPECT_EQ(c.master == shaped.curve.master, row.master) << row.params;
        EXPECT_EQ(c.red == shaped.curve.red, row.red) << row.params;
        EXPECT_EQ(c.split_mid == 40 && c.shadows == 12, row.parametric) << row.params;
        EXPECT_EQ(c.refine_saturation, row.refine ? 60 : 100) << row.params;
    }
    const std::string before = catalog::to_compact(*s.catalog().photo(photo_));
    // Channel names are compared with their case, unlike preset names: "Master" is refused, and
    // the photo stays as it was.
    EXPECT_EQ(text(run("curve.reset", R"({"channel": "Master"})")),
              "invalid parameters for `curve.reset`: unknown channel `Master` (one of all, point, "
              "parametric, master, "
              "red, green, blue)");
    EXPECT_EQ(catalog::to_compact(*s.catalog().photo(photo_)), before);
}

TEST_F(CurveCommands, ApplySaveDeleteAndList) {
    // The name is trimmed and compared without regard to case. The reply and the undo label use
    // the preset's own spelling, not the one typed.
    EXPECT_EQ(text(run("curve.applyPreset", R"({"name": "  strong contrast  "})")),
              R"({"name":"Strong Contrast"})");
    EXPECT_EQ(s.undo().back().label, "Point Curve: Strong Contrast");
    EXPECT_EQ(dev().curve.master.size(), 5u);
    const auto listed = s.execute("curve.presets", json::Value::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed->find("current"), json::Value("Strong Contrast"));
    // Three is the number of built-in presets: the user has saved none yet, so the list holds
    // nothing else.
    EXPECT_EQ(listed->find("presets")->as_array().size(), 3u);
    EXPECT_EQ(json::to_string(listed->find("presets")->as_array()[0]),
              R"({"blue":[],"builtin":true,"green":[],"master":[],"name":"Linear","red":[]})");
    // Undo gives back the photo's settings as they were.
    const std::string before_apply = catalog::to_compact(*s.catalog().photo(photo_));
    ASSERT_TRUE(run("curve.applyPreset", R"({"name": "Linear"})"));
    ASSERT_TRUE(run("edit.undo"));
    EXPECT_EQ(catalog::to_compact(*s.catalog().photo(photo_)), before_apply);

    // Built-in names are reserved whatever their case. The check comes before any look at the
    // curve's shape, since the curve here is not linear and would otherwise be accepted.
    EXPECT_EQ(
        text(run("curve.savePreset", R"({"name": "LINEAR"})")),
        "invalid parameters for `curve.savePreset`: `LINEAR` is a built-in preset: choose another name");
    EXPECT_EQ(text(run("curve.applyPreset", R"({"name": "nope"})")),
              "invalid parameters for `curve.applyPreset`: no curve preset `nope`");
    EXPECT_EQ(text(run("curve.savePreset", R"({"name": " \t"})")),
              "invalid parameters for `curve.savePreset`: missing `name`");
    // Without a channel the command resets the whole tone curve, which leaves nothing to save. The
    // next call is refused for that reason and not because of its name.
    ASSERT_TRUE(run("curve.reset"));
    EXPECT_EQ(text(run("curve.savePreset", R"({"name": "Flat"})")),
              "invalid parameters for `curve.savePreset`: the point curve is linear: shape it first");

    shape_master();
    const std::size_t steps = s.undo().size();
    ASSERT_TRUE(run("curve.savePreset", R"({"name": "Mine"})"));
    ASSERT_TRUE(run("curve.savePreset", R"({"name": "Other"})"));
    EXPECT_EQ(s.undo().size(), steps);  // the preset list is no photo change
    // " MINE " is trimmed and found to be "Mine" in another case, so it replaces that entry in its
    // place and brings its new spelling along. The list therefore stays at two entries. "Other"
    // holds the same curve, but the first match in the list is reported as the current one.
    const auto saved = run("curve.savePreset", R"({"name": " MINE "})");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved->find("current"), json::Value("MINE"));
    EXPECT_EQ(user_names(), (std::vector<std::string>{"MINE", "Other"}));
    EXPECT_NE(prefs_text().find("\"MINE\""), std::string::npos);

    EXPECT_EQ(text(run("curve.deletePreset", R"({"name": "linear"})")),
              "invalid parameters for `curve.deletePreset`: built-in presets can't be deleted");
    EXPECT_EQ(text(run("curve.deletePreset", R"({"name": "gone"})")),
              "invalid parameters for `curve.deletePreset`: no curve preset `gone`");
    ASSERT_TRUE(run("curve.deletePreset", R"({"name": "mine"})"));
    EXPECT_EQ(user_names(), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(prefs_text().find("\"MINE\""), std::string::npos);

    // The list outlives a reopening of the library.
    const fs::path lib = dir_ / "lib.vmlx";
    ASSERT_TRUE(s.close_library());
    // Let go of the library, so that clearing the list in memory writes nothing.
    s.drop_library();
    // Emptying the list in memory makes sure that the names seen after the opening come from the
    // library's preference file and not from what the session still held.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) { edited.curve_presets.clear(); }));
    ASSERT_TRUE(user_names().empty());
    ASSERT_TRUE(s.open_library(lib));
    EXPECT_EQ(user_names(), (std::vector<std::string>{"Other"}));
    s.select(Selection::single(photo_));
}

TEST_F(CurveCommands, ImportPresets) {
    const fs::path a = dir_ / "a.vmcurve", b = dir_ / "b.vmcurve", linear = dir_ / "lin.vmcurve";
    std::ofstream(a) << R"([{"name": "From A", "master": [[0, 0.2], [1, 1]]}])";
    std::ofstream(b) << R"({"presets": [{"name": "From B"}, {"name": "from a"}]})";
    std::ofstream(linear) << R"({"name": " Linear ", "red": [[0, 0.3], [1, 1]]})";
    // The files in `paths` are read before the one in `path`, and the 7 is skipped because it
    // isn't a string. "From A" therefore arrives last and replaces "from a", which differs only in
    // case. The reply names all three presets read, while the list ends up with two, the second
    // with the points from the first file.
    const auto both = run("curve.importPresets",
                          fmt::format(R"({{"path": "{}", "paths": ["{}", 7]}})", a.string(), b.string()));
    EXPECT_EQ(text(both), R"({"failed":[],"imported":["From B","from a","From A"]})");
    EXPECT_EQ(user_names(), (std::vector<std::string>{"From B", "From A"}));
    EXPECT_EQ(s.prefs().curve_presets[1].master, (CurvePoints{{0, 0.2}, {1, 1}}));

    // An imported preset can't take a built-in name, so it gets " (imported)" after its trimmed
    // name. The second round meets that name again and replaces the entry, so repeating an import
    // doesn't pile up copies.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(text(run("curve.importPresets", fmt::format(R"({{"path": "{}"}})", linear.string()))),
                  R"j({"failed":[],"imported":["Linear (imported)"]})j");
    EXPECT_EQ(user_names(), (std::vector<std::string>{"From B", "From A", "Linear (imported)"}));

    const std::string missing = (dir_ / "missing.vmcurve").string();
    // A file that can't be read is listed with its reason, and the import goes on with the next
    // one.
    const auto mixed =
        run("curve.importPresets", fmt::format(R"({{"paths": ["{}", "{}"]}})", missing, a.string()));
    EXPECT_EQ(
        text(mixed),
        fmt::format(R"({{"failed":[["{}","No such file or directory"]],"imported":["From A"]}})", missing));
    // Bad files only: nothing imported and the preference file is not written.
    fs::remove(dir_ / "lib.vmlx" / "prefs.json");
    const fs::path bad = dir_ / "bad.vmcurve";
    std::ofstream(bad) << "42";
    EXPECT_EQ(text(run("curve.importPresets", fmt::format(R"({{"path": "{}"}})", bad.string()))),
              fmt::format(R"({{"failed":[["{}","not a curve preset file"]],"imported":[]}})", bad.string()));
    EXPECT_FALSE(fs::exists(dir_ / "lib.vmlx" / "prefs.json"));
    EXPECT_EQ(text(run("curve.importPresets", R"({"paths": [1]})")),
              "invalid parameters for `curve.importPresets`: missing `path` / `paths`");
}

TEST_F(CurveCommands, ExportPresets) {
    // With no names given, the export takes the user's presets. The built-in ones don't count, so
    // a library without saved presets has nothing to write.
    EXPECT_EQ(
        text(run("curve.exportPresets", fmt::format(R"({{"path": "{}"}})", (dir_ / "none").string()))),
        "invalid parameters for `curve.exportPresets`: no curve presets to export (save one first, or pass "
        "names)");
    shape_master();
    ASSERT_TRUE(run("curve.savePreset", R"({"name": "Mine"})"));
    // The path has no extension and its folders don't exist yet: the command creates the folders,
    // adds ".vmcurve" and replies with the path it really wrote.
    const fs::path plain = dir_ / "out" / "deeper" / "mine";
    EXPECT_EQ(text(run("curve.exportPresets", fmt::format(R"({{"path": "{}"}})", plain.string()))),
              fmt::format(R"({{"count":1,"path":"{}.vmcurve"}})", plain.string()));
    const auto back = parse_file(file_text(plain.string() + ".vmcurve"));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0].name, "Mine");
    // An extension that is already there is kept. Names are matched without regard to case, and a
    // built-in preset can be exported when it is asked for by name.
    const fs::path json_path = dir_ / "x.json";
    ASSERT_TRUE(run("curve.exportPresets",
                    fmt::format(R"({{"path": "{}", "names": ["linear", "MINE"]}})", json_path.string())));
    const std::string written = file_text(json_path);
    EXPECT_EQ(written.find("builtin"), std::string::npos);
    EXPECT_LT(written.find("\"Linear\""), written.find("\"Mine\""));
    // An empty list of names is not the same as no list: it selects nothing and is refused,
    // although a saved preset exists by now.
    EXPECT_EQ(
        text(run("curve.exportPresets", fmt::format(R"({{"path": "{}", "names": []}})", json_path.string()))),
        "invalid parameters for `curve.exportPresets`: no curve presets to export (save one first, or pass "
        "names)");
    EXPECT_EQ(text(run("curve.exportPresets", R"({"path": "  "})")),
              "invalid parameters for `curve.exportPresets`: missing `path`");

    // Never over an original, its sidecar or anything in the library folder.
    std::ofstream(dir_ / "photo.xmp") << "<x/>";
    // The sidecar is recognised by its place beside the photo and its shared base name; it was
    // never registered with the session.
    for (const fs::path& target : {original_, dir_ / "photo.xmp"}) {
        const auto refused = run("curve.exportPresets", fmt::format(R"({{"path": "{}"}})", target.string()));
        ASSERT_FALSE(refused) << target;
        EXPECT_NE(refused.error().to_string().find("never writes over an original"), std::string::npos);
    }
    EXPECT_EQ(file_text(original_), "original bytes");
    const fs::path in_library = dir_ / "lib.vmlx" / "prefs.json";
    // The content is taken before the attempt and compared after it, because a refusal that came
    // too late could already have emptied the file.
    const std::string prefs_before = file_text(in_library);
    const auto refused = run("curve.exportPresets", fmt::format(R"({{"path": "{}"}})", in_library.string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().to_string(),
        fmt::format("{} is inside the library folder: Kestrane Ruzidav never writes a preset file there "
                    "(choose another folder)",
                    in_library.string()));
    EXPECT_EQ(file_text(in_library), prefs_before);
}

}  // namespace
}  // namespace vm::engine::cmd::curves
