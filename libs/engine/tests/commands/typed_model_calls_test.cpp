// The typed calls of the AI model commands against the JSON commands they stand for: the denoise settings,
// queue, status, cancel, cache and model install, the face recognition switch, the AI mask model's download
// and assisted culling leave the same replies and refusals, undo steps, command journal, settings files,
// denoise queue and photos on both roads.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/json.hpp>
#include <codecs/encode.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/commands/faces/cull.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <preview/fs_hooks.hpp>
#include <raster/image.hpp>
#include <string>
#include <vector>

#include "denoise/model_folder.hpp"
#include "denoise/session_state.hpp"
#include "faces/session_state.hpp"
#include "parse_json.hpp"
#include "probed_photo.hpp"
#include "segment/session_state.hpp"
#include "typed_roads.hpp"

// Named apart from the other typed-call cases, which share a compilation unit with these.
namespace vm::engine::typed_model_calls {
namespace {

using catalog::PhotoId;
using test_json::parse;
namespace fs = std::filesystem;
namespace denoise = cmd::denoise;
namespace cull = cmd::cull;

// cases() names the photos by fixed ids, 1 to 3 for the raws and 4 and 5 for the JPEGs, so a
// change of this count shifts the JPEG ids and must be matched there.
constexpr int kRaws = 3;
constexpr std::uint64_t kSide = 64;
// With a side of 64 and squares of 4, the checkerboard has 16 by 16 squares, which gives the sharp
// photo edges all over while the flat one has none.
constexpr std::uint64_t kSquare = 4;

using typed_roads::Step;

// The state a case starts from: a library on disk with raw photos 1..3 whose files are not there and
// two JPEG files 4 (flat grey) and 5 (a checkerboard) taken 5 s apart, photo 1 active; a denoise models
// folder with the model "m", chosen unless the case leaves it out; an empty faces models folder; the AI
// mask model's folder unset, or holding the model's three files.
enum class Start { Chosen, NoModel, SamInstalled };

// One row of the table: a starting state and the steps that run in order within one session, so a
// later step sees what the earlier ones left behind. The two views point at string literals and
// own nothing.
struct Case {
    std::string_view what;
    Start start;
    std::vector<Step> steps;
    // The undo steps the case adds, one label a line.
    std::string_view added;
};

// The folder of one road, at the same path on both roads so that replies naming it compare equal.
fs::path road_dir() {
    // The process id keeps test processes running at the same time out of each other's folder.
    // Because both roads share the path, the folder has to be emptied between them.
    return fs::path(testing::TempDir()) / fmt::format("typed_model_calls_{}", ::getpid());
}

// Writes a grey 64 by 64 JPEG, either uniform or checkered. It returns void because ASSERT_TRUE
// needs that. A failed encode leaves only this function, so the caller carries on without the
// file.
void write_jpeg(const fs::path& to, bool checkered) {
    raster::Image<raster::Rgba8> image(kSide, kSide);
    for (std::uint64_t y = 0; y < kSide; ++y)
        for (std::uint64_t x = 0; x < kSide; ++x) {
            // Integer division turns a pixel into its square, and squares whose indices add up to
            // an even number are light. Pixel (0, 0) is in square (0, 0) and gets 230; pixel (5,
            // 0) is in square (1, 0), sum 1, and gets 128. Without checkered each pixel is 128.
            const bool light = checkered && (x / kSquare + y / kSquare) % 2 == 0;
            const std::uint8_t v = light ? 230 : 128;
            image.get_mut(x, y) = raster::Rgba8{v, v, v, 255};
        }
    auto bytes = codecs::encode_jpeg(codecs::EncodeImage::rgba8(image), 90, codecs::Subsampling::S420, {});
    ASSERT_TRUE(bytes);
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

// Builds the same state for each road and returns the photo ids in the order they were added. Ids,
// names and capture times have to come out alike on both runs, since the photos are later compared
// as text. The checks here are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::vector<PhotoId> prepared(Session& s, Start start) {
    const fs::path dir = road_dir();
    s.with_fs(preview::files::fs_hooks());
    EXPECT_TRUE(s.open_library(dir / "lib.vmlx"));
    // The model is installed in every start, also in NoModel; what differs there is only that no
    // settings file names it.
    denoise_test::add_model(dir / "denoise", "m", "m", "model bytes");
    if (start != Start::NoModel)
        denoise_test::write_file(dir / "denoise" / "settings.json", R"({"model":"m"})");
    // The folders are set on the session's own state, so the test works on its temporary models
    // and each new session needs them set again.
    engine::denoise::state(s).models_dir = dir / "denoise";
    fs::create_directories(dir / "faces");
    faces::state(s).models_dir = dir / "faces";
    if (start == Start::SamInstalled) {
        // The three files hold a single byte each: they are there to be found by name, not to be
        // loaded as a model.
        fs::create_directories(dir / "sam3");
        for (const char* f : {"model.safetensors", "vocab.json", "merges.txt"})
            std::ofstream(dir / "sam3" / f) << "x";
        segment::segmenter(s).dir = dir / "sam3";
    }
    std::vector<PhotoId> ids;
    for (int i = 1; i <= kRaws; ++i) {
        const std::string name = fmt::format("r{}.dng", i);
        // The source path lies in the road's folder, but no such file is ever written, so steps on
        // photos 1 to 3 meet a missing file.
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file((dir / name).string()), name,
                                      "dng", 30, 20, "2026-01-01T00:00:00");
        p.kind = catalog::MediaKind::Raw;
        ids.push_back(p.id);
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    // The order matters: flat first makes it photo 4 and the checkerboard photo 5, as cases()
    // expects.
    for (const bool checkered : {false, true}) {
        const fs::path file = dir / (checkered ? "sharp.jpg" : "flat.jpg");
        write_jpeg(file, checkered);
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << file;
        auto p = test_files::probed_photo(s.new_photo_id(), file.string(), *info, "2026");
        // Replaces the capture time with a fixed one, so that it does not depend on when the file
        // was written.
        p.captured = checkered ? "2026-01-02T10:00:05" : "2026-01-02T10:00:00";
        ids.push_back(p.id);
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    // Gives the steps without ids a known active photo to fall back on.
    s.select(Selection::single(ids.front()));
    return ids;
}

// What a road leaves: the replies, the undo steps, the command journal, the photos as the catalog holds
// them, the denoise and faces settings files, and the photos waiting for their denoised pictures.
struct Outcome {
    std::string replies;
    std::string undo;
    std::string journal;
    std::string photos;
    std::string settings;
    std::string queue;
};

// Gathers what can be read once the steps have run. The replies come in as an argument, so the
// steps are finished before this body looks at the session. The queue stays empty here and is
// filled in by the test.
Outcome outcome(const Session& s, const std::vector<PhotoId>& ids, std::size_t setup_steps,
                std::string replies) {
    Outcome out;
    out.replies = std::move(replies);
    // Steps from the setup are left out, because this text is also compared with the labels a case
    // lists. The journal below can start at 0, as it is only compared between roads whose setup is
    // the same.
    out.undo = typed_roads::undo_since(s, setup_steps);
    out.journal = typed_roads::journal_since(s, 0);
    // Going through the ids rather than the catalog fixes the order, with one line of compact JSON
    // a photo. Each id must still be in the catalog, as the pointer is not checked.
    for (const PhotoId id : ids) out.photos += catalog::to_compact(*s.catalog().photo(id)) + "\n";
    out.settings = denoise_test::read_file(road_dir() / "denoise" / "settings.json") + "\n" +
                   denoise_test::read_file(road_dir() / "faces" / "settings.json");
    return out;
}

// Builds the table. Each helper below pairs the parameters of a JSON command with a typed call
// meant to ask for the same thing. The calls are captured by value because the steps outlive the
// helpers' arguments.
std::vector<Case> cases() {
    const auto settings = [](std::string_view json, denoise::SettingsEdit call) {
        return Step{"denoise.settings", parse(json),
                    [call](Session& s) { return denoise::change_settings(s, call); }};
    };
    const auto queue = [](std::string_view json, denoise::Queue call) {
        return Step{"denoise.queue", parse(json),
                    [call](Session& s) { return denoise::queue_photos(s, call); }};
    };
    const auto cancel = [](std::string_view json, denoise::Cancel call) {
        return Step{"denoise.cancel", parse(json),
                    [call](Session& s) { return denoise::cancel_work(s, call); }};
    };
    // The typed read returns a structure rather than a reply, so it is turned into JSON here, and
    // an error is passed on as it is, to be comparable with the command's reply.
    const auto status = [](std::string_view json, std::optional<PhotoId> photo) {
        return Step{"denoise.status", parse(json), [photo](Session& s) -> CommandResult {
                        auto read = denoise::read_status(s, photo);
                        if (!read) return base::unexpected(std::move(read.error()));
                        return denoise::to_json(*read);
                    }};
    };
    const Step clear{"denoise.clear", json::Value::object(),
                     [](Session& s) { return denoise::clear_cache(s); }};
    const auto install = [](json::Value params, denoise::ModelInstall call) {
        return Step{"denoise.models.install", std::move(params),
                    [call](Session& s) { return denoise::install_model(s, call); }};
    };
    const auto faces = [](std::string_view json, cmd::face_models::Recognition call) {
        return Step{"faces.enable", parse(json),
                    [call](Session& s) { return cmd::face_models::enable_recognition(s, call); }};
    };
    const auto sam = [](std::string_view json, bool acknowledged) {
        return Step{"segment.model.download", parse(json),
                    [acknowledged](Session& s) { return cmd::masks::download_model(s, {acknowledged}); }};
    };
    const auto analyze = [](std::string_view json, cull::Analyze call) {
        return Step{"photo.analyze", parse(json),
                    [call](Session& s) { return cull::analyze_photos(s, call); }};
    };
    // A step that runs the JSON command on both roads, used to change the selection or a photo
    // between the steps under comparison. It captures views, so the name and the JSON must be
    // string literals.
    const auto json_only = [](std::string_view name, std::string_view json) {
        return Step{name, parse(json), [name, json](Session& s) { return s.execute(name, parse(json)); }};
    };
    const PhotoId p1{1}, p2{2}, p3{3}, flat{4}, sharp{5};
    const std::string missing = (road_dir() / "none.onnx").string();
    // Appends extra members after the acknowledged one: `,"activate":false` gives
    // `{"acknowledged":true,"activate":false}`. The path is set on the parsed value instead of
    // being formatted into the text, so its characters need no JSON escaping.
    const auto install_params = [&](std::string_view extra) {
        json::Value p = parse(fmt::format(R"({{"acknowledged":true{}}})", extra));
        p.set("path", missing);
        return p;
    };
    // A member left out of a typed call stands for a key left out of the JSON. For threads there
    // is a third case: an explicitly empty optional stands for null. The last string of a row
    // holds the expected undo labels: the queue case expects one line over four queue calls, five
    // cancels and a toggle, and the culling case three lines over four analyses.
    return {
        {"denoise settings: each value, the default number of tiles, the refusals in the command's order",
         Start::Chosen,
         {settings("{}", {}),
          settings(R"({"auto":false,"cacheGb":50,"threads":8,"runOn":"cpu"})",
                   {.auto_queue = false,
                    .cache_gb = 50,
                    .threads = std::optional<std::uint64_t>{8},
                    .run_on = "cpu"}),
          settings(R"({"threads":null})", {.threads = std::optional<std::uint64_t>{}}),
          settings(R"({"cacheGb":0,"threads":65})",
                   {.cache_gb = 0, .threads = std::optional<std::uint64_t>{65}}),
          settings(R"({"cacheGb":10001})", {.cache_gb = 10001}),
          settings(R"({"threads":0,"runOn":"GPU"})",
                   {.threads = std::optional<std::uint64_t>{0}, .run_on = "GPU"}),
          settings(R"({"runOn":"gpu"})", {.run_on = "gpu"})},
         ""},
        {"denoise queue: the photos given once each, the active and selected photos, the view, the photos "
         "with an amount, again with retry; cancelling one photo, then all",
         Start::Chosen,
         {queue(R"({"ids":[3,3,2]})", {.ids = std::vector{p3, p3, p2}}), status("{}", std::nullopt),
          status(R"({"id":3})", p3), status(R"({"id":4})", flat), cancel(R"({"id":3})", {.id = p3}),
          cancel("{}", {}), json_only("library.select", R"({"ids":[1,2]})"), queue("{}", {}),
          cancel(R"({"id":1,"all":true})", {.id = p1, .all = true}),
          queue(R"({"scope":"visible"})", {.scope = denoise::Scope::Visible}),
          cancel(R"({"all":false})", {.all = false}), cancel("{}", {}),
          json_only("denoise.toggle", R"({"id":2,"enabled":true})"),
          queue(R"({"scope":"withAmount","retry":true})",
                {.scope = denoise::Scope::WithAmount, .retry = true}),
          clear},
         "AI Denoise\n"},
        {"denoise queue and install without a chosen model; installs refused, of a missing file, and on the "
         "background thread",
         Start::NoModel,
         {queue(R"({"ids":[1]})", {.ids = std::vector{p1}}), status(R"({"id":1})", p1),
          install(install_params(R"(,"acknowledged":false)"), {.path = missing}),
          install(install_params(R"(,"activate":false)"),
                  {.path = missing, .acknowledged = true, .activate = false}),
          install(install_params(R"(,"background":true)"),
                  {.path = missing, .acknowledged = true, .background = true}),
          install(install_params(""), {.path = missing, .acknowledged = true})},
         ""},
        {"face recognition switched, turned on, turned off",
         Start::Chosen,
         {faces("{}", {}), faces(R"({"enabled":true})", {true}), faces(R"({"enabled":false})", {false}),
          faces("{}", {})},
         ""},
        {"the AI mask model's download: refused without the user's consent, and where no folder is set",
         Start::Chosen,
         {sam(R"({"acknowledged":false})", false), sam(R"({"acknowledged":true})", true)},
         ""},
        {"the AI mask model's download once the model is there",
         Start::SamInstalled,
         {sam(R"({"acknowledged":true})", true)},
         ""},
        {"culling: the photos given once each with a reject score, the view with picks, the selection; a "
         "photo whose file is missing",
         Start::Chosen,
         {analyze(R"({"ids":[5,4,5],"rejectBelow":30.0})",
                  {.ids = std::vector{sharp, flat, sharp}, .reject_below = 30.0}),
          analyze(R"({"pickBest":true})", {.pick_best = true}),
          json_only("library.select", R"({"ids":[1,4]})"),
          analyze(R"({"pickBest":false,"rejectBelow":90.0})", {.reject_below = 90.0, .pick_best = false}),
          analyze(R"({"ids":[3]})", {.ids = std::vector{p3}})},
         "Assisted Culling\nAssisted Culling\nAssisted Culling\n"},
    };
}

// Runs each case twice from a fresh folder and session, first through JSON and then through the
// typed calls, and compares the outcomes part by part so that a failure shows which part differs.
TEST(TypedModelCalls, MatchTheJsonCommands) {
    for (const Case& c : cases()) {
        // Indexed by the bool of the inner loop: 0 is the JSON road, 1 the typed one.
        Outcome seen[2];
        for (const bool typed : {false, true}) {
            // Clears what the other road, or a run that was cut short, left at this path;
            // otherwise the second road would start from the first one's library and settings.
            fs::remove_all(road_dir());
            fs::create_directories(road_dir());
            {
                // The inner block ends the session before the folder is removed again.
                Session s;
                const std::vector<PhotoId> ids = prepared(s, c.start);
                // Taken after the setup and before the steps, so that only the steps' own undo
                // entries are counted.
                const std::size_t setup_steps = s.undo().size();
                seen[typed] = outcome(s, ids, setup_steps, typed_roads::replies(s, c.steps, typed));
                // Read while the library is still open. The ids are written in queue order, each
                // followed by a space, so a different order counts as a difference too.
                for (const PhotoId id : engine::denoise::state(s).queue)
                    seen[typed].queue += fmt::format("{} ", id.value);
                (void)s.close_library();
            }
        }
        fs::remove_all(road_dir());
        EXPECT_EQ(seen[1].replies, seen[0].replies) << c.what;
        EXPECT_EQ(seen[1].undo, seen[0].undo) << c.what;
        EXPECT_EQ(seen[1].journal, seen[0].journal) << c.what;
        EXPECT_EQ(seen[1].photos, seen[0].photos) << c.what;
        EXPECT_EQ(seen[1].settings, seen[0].settings) << c.what;
        EXPECT_EQ(seen[1].queue, seen[0].queue) << c.what;
        // Equality alone would also hold if both roads did nothing, so the labels are checked
        // against the table. The JSON road is enough, as the undo texts of the two were compared
        // above.
        EXPECT_EQ(seen[0].undo, c.added) << c.what;
    }
}

}  // namespace
}  // namespace vm::engine::typed_model_calls
