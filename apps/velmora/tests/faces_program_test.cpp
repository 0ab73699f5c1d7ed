// Face recognition and culling end to end: the built program without a window, driven over its control
// channel, on a library of copied sample photos (two named MWG faces among them), with the test
// detector in its face-model folder and the test recognition network installed through the channel.
// The program is killed while it indexes and started again; the embeddings it kept are checked against
// the same crops run by our runtime in this process and by ONNX Runtime (onnxruntime-node) when it is
// installed. Culling runs on a burst made from a real photo (capture times set by exiftool, two shots
// blurred by our own blur).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <codecs/encode.hpp>
#include <cstdlib>
#include <develop/settings.hpp>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/faces/index.hpp>
#include <engine/session/session.hpp>
#include <faces/align.hpp>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <faces/runtime.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <map>
#include <model_peer.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <random>
#include <raster/blur.hpp>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"
#include "faces/face_nets.hpp"

namespace vm::app::faces_program_test {
namespace faces_program_test {

namespace fs = std::filesystem;
namespace peer = vm::onnx_test;
using testing::at;
using testing::Remote;

constexpr const char* kPortrait = "jpeg/immich_portrait_mwg_faces.jpg";
constexpr const char* kSquirrel = "jpeg/IMG_5910.jpg";
constexpr const char* kStaff = "jpeg/iptc-staff-photographer-example.jpg";
constexpr const char* kAstronaut = "faces/skimage_astronaut.png";
constexpr std::string_view kMissing =
    "invalid parameters for `faces.detect`: finding faces needs the YuNet face detector (232 KB, MIT): "
    "download it in Settings > Faces";
constexpr std::string_view kDetected = "Detected by YuNet 2023mar";
constexpr int kKills = 4;
constexpr int kKillWithinMs = 2'500;
constexpr auto kPumpLimit = std::chrono::seconds(90);
constexpr auto kPumpGap = std::chrono::milliseconds(20);
constexpr double kSameAsOurs = 1e-6;
constexpr double kNearlyAsOurs = 5e-3;
constexpr double kSameAsPeer = 1e-4;
constexpr double kBlurSigma = 4.0;
constexpr int kJpegQuality = 90;

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file under `dir` with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_all(e.path());
    return out;
}

std::string quoted(const fs::path& p) {
    return json::to_string(json::Value(p.string()));
}

std::string ids_json(const std::vector<std::uint64_t>& ids) {
    std::string out = "[";
    for (const auto id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "]";
}

std::string text_of(const json::Value& v) {
    return v.is_string() ? v.as_string() : std::string();
}

// A copy of the array under `key`; empty when there is none.
std::vector<json::Value> items(const json::Value& v, std::string_view key) {
    const json::Value list = at(v, {key});
    return list.is_array() ? list.as_array() : std::vector<json::Value>{};
}

std::uint64_t id_of(const json::Value& photo) {
    const json::Value id = at(photo, {"id"});
    return id.is_number() ? id.as_u64() : 0;
}

// A photo as "catalog.query" lists it and as "photo.inspect" gives it whole.
struct Photo {
    json::Value summary;
    json::Value record;
    friend bool operator==(const Photo&, const Photo&) = default;
    friend void PrintTo(const Photo& p, std::ostream* os) { *os << json::to_string(p.record); }
};

// The photos of the whole library, by their file name.
std::map<std::string, Photo> photos_by_name(Remote& r) {
    std::map<std::string, Photo> out;
    for (const auto& p : items(r.ok("catalog.query", R"({"filter":{},"limit":1000})"), "photos"))
        out[text_of(at(p, {"fileName"}))] = {p,
                                             r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id_of(p)))};
    return out;
}

std::uint64_t id_of(const Photo& photo) {
    return id_of(photo.summary);
}

std::vector<json::Value> regions_of(const Photo& photo) {
    const json::Value regions = testing::find_key(photo.record, "regions");
    return regions.is_array() ? regions.as_array() : std::vector<json::Value>{};
}

std::size_t detections_in(const Photo& photo) {
    const auto regions = regions_of(photo);
    return static_cast<std::size_t>(std::count_if(regions.begin(), regions.end(), [](const json::Value& r) {
        return text_of(at(r, {"description"})) == kDetected;
    }));
}

// Calls "faces.pump" at the paces in turn until nothing is pending; the last answer.
json::Value pump_until_done(Remote& r) {
    constexpr const char* kPaces[] = {"light", "normal", "full"};
    json::Value out;
    const auto until = std::chrono::steady_clock::now() + kPumpLimit;
    for (std::size_t round = 0; std::chrono::steady_clock::now() < until; ++round) {
        out = r.ok("faces.pump", fmt::format(R"({{"pace":"{}"}})", kPaces[round % std::size(kPaces)]));
        const json::Value pending = at(out, {"pendingPhotos"});
        if (round >= std::size(kPaces) && pending.is_number() && pending.as_u64() == 0 &&
            at(out, {"inFlight"}) == json::Value(std::uint64_t{0}))
            break;
        std::this_thread::sleep_for(kPumpGap);
    }
    return out;
}

struct FacesLibrary : testing::DrivenLibrary {
    fs::path models = home.path / "face-models";

    FacesLibrary() { env.push_back("VELMORA_FACE_MODELS=" + models.string()); }

    // Imports copies of the samples at these paths; false when one is missing.
    bool import(const std::vector<std::string>& samples) {
        std::string paths;
        for (const auto& s : samples) {
            if (!fs::exists(testing::sample_dir() / s)) return false;
            paths += (paths.empty() ? "" : ",") + quoted(copy_sample(s));
        }
        import_files(paths);
        return true;
    }
    void import_files(const std::string& paths) {
        const std::string answer = drive(
            fmt::format(R"({{"command":"library.import","params":{{"paths":[{}],"mode":"add"}}}})", paths) +
            "\n");
        EXPECT_NE(answer.find(R"("imported":[)"), std::string::npos) << answer;
    }
    // The test detector under the detector's id, with the built-in manifest beside it.
    void write_detector() const {
        write_all(models / "yunet-2023mar" / "model.onnx", face_test::detector_bytes());
        write_all(models / "yunet-2023mar" / "face-model.json",
                  vm::faces::manifest::write(vm::faces::known::yunet()));
    }
    // A session on the library as the program leaves it, reading the photos from disk.
    std::unique_ptr<engine::Session> session() const {
        auto s = std::make_unique<engine::Session>();
        s->with_fs(preview::files::fs_hooks());
        auto opened = s->open_library(dir);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        return s;
    }
};

// The face crop the face workers make of a region no detection matched: the photo rendered with
// default settings within 1280 × 1280, the region's box grown 1.5 times.
std::optional<std::vector<std::uint8_t>> region_crop(engine::Session& s, std::uint64_t id,
                                                     const json::Value& rect, std::uint32_t width,
                                                     std::uint32_t height) {
    namespace fd = engine::cmd::face_detect;
    auto job = s.preview_job(catalog::PhotoId(id), fd::kRenderBound, fd::kRenderBound, false,
                             develop::DevelopSettings{});
    if (!job) return std::nullopt;
    auto picture = fd::render_rgb(std::move(*job));
    if (!picture) return std::nullopt;
    const vm::faces::align::Picture view{picture->rgb, picture->width, picture->height};
    const auto w = static_cast<float>(picture->width);
    const auto h = static_cast<float>(picture->height);
    const auto f = [&](const char* key) { return static_cast<float>(at(rect, {key}).number_as_f64()); };
    constexpr float kCropFactor = 1.5F;
    return vm::faces::align::crop_box(view, width, height, f("x0") * w, f("y0") * h, f("x1") * w, f("y1") * h,
                                      kCropFactor);
}

// The network's input for a crop as the embedder makes it: planes in the model's colour order, each
// value less the mean and over the spread.
std::vector<float> input_planes(const std::vector<std::uint8_t>& crop, const vm::faces::ModelManifest& m) {
    constexpr std::size_t kChannels = 3;
    const std::size_t pixels = crop.size() / kChannels;
    std::vector<float> planes(crop.size());
    for (std::size_t c = 0; c < kChannels; ++c) {
        const std::size_t source = m.input.colour == vm::faces::Colour::Rgb ? c : kChannels - 1 - c;
        for (std::size_t k = 0; k < pixels; ++k)
            planes[c * pixels + k] =
                (static_cast<float>(crop[k * kChannels + source]) - m.input.mean[c]) / m.input.std[c];
    }
    return planes;
}

TEST(FacesProgram, DetectsIndexesAcrossKillsAndNamesRealFaces) {
    FacesLibrary lib;
    if (!lib.import({kPortrait, kSquirrel, kStaff, kAstronaut}))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const auto originals = files_under(lib.home.path / "originals");
    const fs::path net = lib.home.path / "net.onnx";
    write_all(net, face_test::embedder_bytes());

    std::string model_id;
    std::uint64_t portrait = 0;
    std::vector<json::Value> named;  // the portrait's two named regions, and where they are
    std::vector<std::size_t> curies;
    // The named regions of the portrait (grey) and of the squirrel's photo (in colour), by photo: the
    // faces whose kept embeddings are checked at the end.
    std::vector<std::pair<std::uint64_t, json::Value>> checked;
    {
        Remote r(lib);
        ASSERT_TRUE(r.client);
        EXPECT_EQ(r.error("faces.detect"), kMissing);
        lib.write_detector();
        const json::Value installed =
            r.ok("faces.models.install", fmt::format(R"({{"acknowledged":true,"path":{}}})", quoted(net)));
        model_id = text_of(at(installed, {"active", "embedder"}));
        ASSERT_FALSE(model_id.empty()) << json::to_string(installed);
        // Installing the embedder turns recognition on, and the program's own pump would then add the
        // faces its background search finds at any moment: the detection commands are checked with it
        // off, and it is turned on again before the kills below.
        EXPECT_EQ(json::to_string(r.ok("faces.enable", R"({"enabled":false})")), R"({"enabled":false})");

        auto photos = photos_by_name(r);
        ASSERT_EQ(photos.size(), 4U);
        portrait = id_of(photos["immich_portrait_mwg_faces.jpg"]);
        const auto regions = regions_of(photos["immich_portrait_mwg_faces.jpg"]);
        for (std::size_t i = 0; i < regions.size(); ++i)
            if (at(regions[i], {"name"}).is_string()) {
                named.push_back(regions[i]);
                curies.push_back(i);
            }
        ASSERT_EQ(named.size(), 2U) << json::to_string(photos["immich_portrait_mwg_faces.jpg"].record);
        EXPECT_EQ(text_of(at(named[0], {"name"})), "Marie Curie");
        EXPECT_EQ(text_of(at(named[1], {"name"})), "Pierre Curie");
        for (const auto& region : named) checked.emplace_back(portrait, region);
        for (const auto& region : regions_of(photos["IMG_5910.jpg"]))
            if (at(region, {"name"}).is_string()) checked.emplace_back(id_of(photos["IMG_5910.jpg"]), region);
        ASSERT_EQ(checked.size(), 3U);
        std::vector<std::uint64_t> all;
        for (const auto& [name, p] : photos) all.push_back(id_of(p));
        const std::string ids = ids_json(all);

        // A look changes nothing; applied, the detections come as unnamed regions in one undo step and
        // the named regions stay; a second run replaces the first one's detections.
        const json::Value looked = r.ok("faces.detect", R"({"apply":false,"score":0.05,"ids":)" + ids + "}");
        EXPECT_EQ(at(looked, {"applied"}), json::Value(false)) << json::to_string(looked);
        EXPECT_EQ(photos_by_name(r), photos);
        r.ok("faces.detect", R"({"score":0.05,"ids":)" + ids + "}");
        const auto detected = photos_by_name(r);
        std::size_t found = 0;
        for (const auto& [name, p] : detected) found += detections_in(p);
        EXPECT_GT(found, 0U);
        std::vector<json::Value> kept;
        for (const auto& region : regions_of(detected.at("immich_portrait_mwg_faces.jpg")))
            if (at(region, {"name"}).is_string()) kept.push_back(region);
        EXPECT_EQ(kept, named);
        r.ok("faces.detect", R"({"score":0.05,"ids":)" + ids + "}");
        EXPECT_EQ(photos_by_name(r), detected);
        EXPECT_EQ(json::to_string(r.ok("edit.undo")), R"({"undone":"Detect Faces"})");
        EXPECT_EQ(photos_by_name(r), detected);
        EXPECT_EQ(json::to_string(r.ok("edit.undo")), R"({"undone":"Detect Faces"})");
        EXPECT_EQ(photos_by_name(r), photos);
        r.ok("faces.detect", R"({"score":0.05,"ids":)" + ids + "}");
        EXPECT_EQ(files_under(lib.home.path / "originals"), originals) << "the sidecars are not written";

        EXPECT_EQ(json::to_string(r.ok("faces.enable", R"({"enabled":true})")), R"({"enabled":true})");
        r.quit();
    }

    // Killed at random moments while the workers index and the pump saves; what each kill leaves is
    // read as the program reads it at its start.
    const fs::path model_dir = lib.models / model_id;
    auto manifest = vm::faces::manifest::parse(read_all(model_dir / "face-model.json"));
    ASSERT_TRUE(manifest);
    const std::string model_key = fmt::format("{}@{}", manifest->id, manifest->sha256.value_or("unknown"));
    const fs::path index_file = lib.dir / fmt::format("face-embeddings-{}.bin", manifest->id);
    const auto kept = [&] {
        engine::faces::Index index;
        index.reset(model_key, face_test::kDim, index_file);
        std::map<std::pair<std::uint64_t, engine::faces::QuantRect>, std::vector<float>> out;
        for (const auto& [key, entry] : index.entries) out[{key.photo.value, key.rect}] = *entry.embedding;
        return out;
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("kill moments seeded with {}", seed));
    std::mt19937 random(seed);
    std::map<std::pair<std::uint64_t, engine::faces::QuantRect>, std::vector<float>> killed;
    for (int kill = 0; kill < kKills; ++kill) {
        Remote r(lib);
        ASSERT_TRUE(r.client);
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(std::uniform_int_distribution<int>(50, kKillWithinMs)(random));
        while (std::chrono::steady_clock::now() < until) {
            r.ok("faces.pump", R"({"pace":"full"})");
            std::this_thread::sleep_for(kPumpGap);
        }
        r.program->signal(SIGKILL);
        EXPECT_EQ(r.program->wait(), 128 + SIGKILL);
        for (auto& [key, embedding] : kept()) killed[key] = std::move(embedding);
    }

    Remote r(lib);
    ASSERT_TRUE(r.client);
    const json::Value done = pump_until_done(r);
    EXPECT_EQ(at(done, {"pendingPhotos"}), json::Value(std::uint64_t{0})) << json::to_string(done);
    EXPECT_EQ(at(done, {"active"}), json::Value(true)) << json::to_string(done);
    const std::uint64_t indexed = at(done, {"indexedFaces"}).as_u64();
    EXPECT_GE(indexed, 2U) << json::to_string(done);
    EXPECT_EQ(at(r.ok("faces.index", R"({"budgetMs":0})"), {"pendingPhotos"}), json::Value(std::uint64_t{0}));

    // Both Curies under one name in one step, and back one at a time; the names read back.
    const std::string faces = fmt::format(R"([{{"photo":{0},"index":{1}}},{{"photo":{0},"index":{2}}}])",
                                          portrait, curies[0], curies[1]);
    EXPECT_EQ(json::to_string(r.ok("faces.nameFaces", R"({"name":"The Curies","faces":)" + faces + "}")),
              R"({"name":"The Curies","named":2,"photos":1})");
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& region : regions_of(photos_by_name(r)["immich_portrait_mwg_faces.jpg"]))
            if (at(region, {"name"}).is_string()) out.push_back(at(region, {"name"}).as_string());
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"The Curies", "The Curies"}));
    const auto with_person = [&](std::string_view name) {
        std::vector<std::uint64_t> ids;
        for (const auto& p :
             items(r.ok("catalog.query", fmt::format(R"({{"filter":{{"person":"{}"}},"limit":1000}})", name)),
                   "photos"))
            ids.push_back(id_of(p));
        return ids;
    };
    EXPECT_EQ(with_person("the curies"), std::vector<std::uint64_t>{portrait});
    EXPECT_TRUE(with_person("Marie Curie").empty());
    const json::Value person = r.ok("faces.person", R"({"name":"the curies"})");
    EXPECT_EQ(at(person, {"total"}), json::Value(std::uint64_t{2})) << json::to_string(person);
    EXPECT_EQ(json::to_string(r.ok("edit.undo")), R"({"undone":"Name Faces"})");
    EXPECT_EQ(names(), (std::vector<std::string>{"Marie Curie", "Pierre Curie"}));
    r.ok("faces.nameFaces", R"({"name":"The Curies","faces":)" + faces + "}");
    r.ok("faces.setName", fmt::format(R"({{"id":{},"index":{},"name":"Marie Curie"}})", portrait, curies[0]));
    r.ok("faces.setName",
         fmt::format(R"({{"id":{},"index":{},"name":"Pierre Curie"}})", portrait, curies[1]));
    EXPECT_EQ(names(), (std::vector<std::string>{"Marie Curie", "Pierre Curie"}));
    EXPECT_EQ(with_person("Pierre Curie"), std::vector<std::uint64_t>{portrait});
    EXPECT_TRUE(with_person("The Curies").empty());
    EXPECT_EQ(text_of(at(r.ok("faces.person", R"({"name":"PIERRE CURIE"})"), {"name"})), "Pierre Curie");

    // The unnamed faces are the rest; suggestions and the evaluation answer over the named ones.
    const json::Value unnamed = r.ok("faces.unnamed");
    EXPECT_EQ(at(unnamed, {"ready"}), json::Value(true)) << json::to_string(unnamed);
    ASSERT_TRUE(at(unnamed, {"faces"}).is_array());
    std::size_t portrait_unnamed = 0;
    for (const auto& f : items(unnamed, "faces"))
        if (at(f, {"photo"}).as_u64() == portrait &&
            std::find(curies.begin(), curies.end(), at(f, {"index"}).as_u64()) != curies.end())
            ++portrait_unnamed;
    EXPECT_EQ(portrait_unnamed, 0U) << json::to_string(unnamed);
    // With no threshold every unnamed face gets a suggestion from the named ones.
    const json::Value suggested = r.ok("faces.suggest", R"({"threshold":0,"margin":0})");
    std::size_t suggestions = 0;
    for (const auto& photo : items(suggested, "photos"))
        for (const auto& face : items(photo, "faces")) suggestions += at(face, {"suggestion"}).is_object();
    EXPECT_GT(suggestions, 0U) << json::to_string(suggested);
    // Marie Curie's page offers the embedded faces of other photos as candidates; the first one named
    // "marie curie" too: the two Maries query each other, Pierre and the squirrel have nobody.
    const json::Value marie = r.ok("faces.person", R"({"name":"Marie Curie"})");
    EXPECT_EQ(items(marie, "confirmed").size(), 1U) << json::to_string(marie);
    std::optional<json::Value> other;
    for (const auto& f : items(marie, "more"))
        if (!other && at(f, {"photo"}).as_u64() != portrait) other = f;
    ASSERT_TRUE(other) << json::to_string(marie);
    r.ok("faces.nameFaces", fmt::format(R"({{"name":"marie curie","faces":[{{"photo":{},"index":{}}}]}})",
                                        at(*other, {"photo"}).as_u64(), at(*other, {"index"}).as_u64()));
    EXPECT_EQ(items(r.ok("faces.person", R"({"name":"MARIE CURIE"})"), "confirmed").size(), 2U);
    const json::Value evaluated = r.ok("faces.evaluate", R"({"thresholds":[-1,2]})");
    EXPECT_EQ(at(evaluated, {"queries"}), json::Value(2)) << json::to_string(evaluated);
    EXPECT_EQ(at(evaluated, {"unmatchable"}), json::Value(2)) << json::to_string(evaluated);
    const json::Value sweep = at(evaluated, {"sweep"});
    ASSERT_TRUE(sweep.is_array() && sweep.as_array().size() == 2) << json::to_string(evaluated);
    EXPECT_EQ(at(sweep.as_array()[1], {"suggested"}), json::Value(0)) << json::to_string(evaluated);
    EXPECT_EQ(json::to_string(r.ok("edit.undo")), R"({"undone":"Name Faces"})");
    r.quit();
    EXPECT_EQ(files_under(lib.home.path / "originals"), originals);

    // The kept index: whole records only, and each checked face's embedding is the one of its own
    // crop: exactly where the photo is rendered at its own size (the portrait), nearly where the render
    // is scaled down to the detector's bound (the program's scaled render and this process's differ in
    // a few pixel values). Our embeddings of those crops are ONNX Runtime's.
    engine::faces::Index index;
    index.reset(model_key, face_test::kDim, index_file);
    EXPECT_TRUE(index.file_ok);
    // Every whole record a kill left is still there, unchanged.
    const auto final_records = kept();
    for (const auto& [key, embedding] : killed) {
        const auto found = final_records.find(key);
        ASSERT_NE(found, final_records.end()) << "photo " << key.first;
        EXPECT_EQ(found->second, embedding) << "photo " << key.first;
    }
    EXPECT_EQ(index.entries.size(), indexed);
    const std::uint64_t record = engine::faces::Index::kRecordHead + face_test::kDim * sizeof(float);
    const std::uint64_t body = fs::file_size(*index.path) - index.header().size();
    EXPECT_EQ(body % record, 0U);
    EXPECT_GE(body / record, indexed);

    auto embedder = vm::faces::runtime::Embedder::load((model_dir / "model.onnx").string(), *manifest);
    ASSERT_TRUE(embedder) << embedder.error().text();
    auto s = lib.session();
    const auto ort = peer::ort_modules();
    const std::string peer_dir = peer::make_temp_dir();
    std::string jobs;
    std::vector<std::vector<float>> embedded;
    for (std::size_t k = 0; k < checked.size(); ++k) {
        const auto& [photo, region] = checked[k];
        const json::Value rect = at(region, {"rect"});
        const geom::Rect box{at(rect, {"x0"}).number_as_f64(), at(rect, {"y0"}).number_as_f64(),
                             at(rect, {"x1"}).number_as_f64(), at(rect, {"y1"}).number_as_f64()};
        const engine::faces::Embedding kept = index.get(catalog::PhotoId(photo), box);
        ASSERT_TRUE(kept) << k;
        const auto crop = region_crop(*s, photo, rect, embedder->width(), embedder->height());
        ASSERT_TRUE(crop) << k;
        auto ours = embedder->embed(*crop);
        ASSERT_TRUE(ours) << ours.error().text();
        ASSERT_EQ(ours->size(), kept->size());
        const auto source = s->catalog().photo(catalog::PhotoId(photo));
        const bool scaled = std::max(source->width, source->height) > engine::cmd::face_detect::kRenderBound;
        for (std::size_t i = 0; i < kept->size(); ++i)
            EXPECT_NEAR((*kept)[i], (*ours)[i], scaled ? kNearlyAsOurs : kSameAsOurs) << k;
        const std::string in = fmt::format("{}/face{}", peer_dir, k);
        peer::write_floats(in + ".bin", input_planes(*crop, *manifest));
        jobs += fmt::format("{} {}.bin 1,3,{},{} {}.ort\n", (model_dir / "model.onnx").string(), in,
                            embedder->height(), embedder->width(), in);
        embedded.push_back(std::move(*ours));
    }
    if (!ort) {
        peer::remove_dir(peer_dir);
        GTEST_SKIP()
            << "onnxruntime-node is not installed (scripts/install-deps installs it when npm is there)";
    }
    std::ofstream(peer_dir + "/jobs.txt") << jobs;
    ASSERT_TRUE(peer::run_ort(*ort, peer_dir + "/jobs.txt")) << "ort_run.js failed";
    for (std::size_t k = 0; k < embedded.size(); ++k) {
        const auto theirs = peer::read_floats(fmt::format("{}/face{}.ort.0.bin", peer_dir, k));
        ASSERT_EQ(theirs.size(), embedded[k].size());
        double norm = 0.0;
        for (const float v : theirs) norm += static_cast<double>(v) * v;
        norm = std::sqrt(norm);
        for (std::size_t i = 0; i < theirs.size(); ++i)
            EXPECT_NEAR(embedded[k][i], theirs[i] / norm, kSameAsPeer) << "face " << k << " value " << i;
    }
    peer::remove_dir(peer_dir);
}

// A copy of the photo blurred by our own blur, written by our JPEG encoder.
void write_blurred(engine::Session& s, catalog::PhotoId id, const fs::path& to) {
    const auto photo = s.catalog().photo(id);
    ASSERT_TRUE(photo);
    auto rendered = s.render_now(id, photo->width, photo->height);
    ASSERT_TRUE(rendered) << rendered.error();
    const auto linear = rendered->image.map([](const raster::Rgba8& p) {
        return raster::RgbF{p.r / 255.0F, p.g / 255.0F, p.b / 255.0F};
    });
    const auto blurred = raster::blur::gaussian(linear, static_cast<float>(kBlurSigma));
    const auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v * 255.0F + 0.5F, 0.0F, 255.0F));
    };
    const auto out = blurred.map([&](const raster::RgbF& p) {
        return raster::Rgba8{byte(p.r), byte(p.g), byte(p.b), 255};
    });
    auto bytes =
        codecs::encode_jpeg(codecs::EncodeImage::rgba8(out), kJpegQuality, codecs::Subsampling::S420, {});
    ASSERT_TRUE(bytes);
    write_all(to, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Sets the file's capture times with exiftool ("2026:04:30 23:59:54").
void set_captured(const fs::path& file, const std::string& when) {
    const std::string cmd =
        fmt::format("exiftool -q -q -m -overwrite_original '-AllDates={}' '{}'", when, file.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string flag_of(Remote& r, std::uint64_t id) {
    for (const auto& [name, p] : photos_by_name(r))
        if (id_of(p) == id) return text_of(at(p.summary, {"flag"}));
    return {};
}

TEST(FacesProgram, CullsABurstOfARealPhotoAndFindsSimilarPhotos) {
    FacesLibrary lib;
    if (!lib.import({kSquirrel, kPortrait, kAstronaut, kStaff}))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    const fs::path blurred = lib.home.path / "blurred.jpg";
    {
        auto s = lib.session();
        std::optional<catalog::PhotoId> original;
        for (const auto& [id, photo] : s->catalog().photos)
            if (photo->source.path() && photo->source.path()->ends_with("IMG_5910.jpg")) original = id;
        ASSERT_TRUE(original);
        write_blurred(*s, *original, blurred);
    }

    // Five shots 4 s apart across the end of April (sharp, blurred, sharp, blurred, sharp), and two
    // shots 11 s apart.
    const char* times[] = {"2026:04:30 23:59:54", "2026:04:30 23:59:58", "2026:05:01 00:00:02",
                           "2026:05:01 00:00:06", "2026:05:01 00:00:10", "2026:06:01 10:00:00",
                           "2026:06:01 10:00:11"};
    std::string paths;
    for (std::size_t i = 0; i < std::size(times); ++i) {
        const fs::path shot = lib.home.path / "burst" / fmt::format("shot{}.jpg", i);
        fs::create_directories(shot.parent_path());
        fs::copy_file(i % 2 == 1 && i < 5 ? blurred : testing::sample_dir() / kSquirrel, shot);
        set_captured(shot, times[i]);
        paths += (paths.empty() ? "" : ",") + quoted(shot);
    }
    lib.import_files(paths);

    Remote r(lib);
    ASSERT_TRUE(r.client);
    auto photos = photos_by_name(r);
    std::vector<std::uint64_t> burst, apart;
    for (std::size_t i = 0; i < std::size(times); ++i)
        (i < 5 ? burst : apart).push_back(id_of(photos[fmt::format("shot{}.jpg", i)]));
    ASSERT_EQ(std::count(burst.begin(), burst.end(), 0U), 0);
    // A blurred shot already picked.
    r.ok("library.select", fmt::format(R"({{"ids":[{}]}})", burst[3]));
    r.ok("photo.flag", fmt::format(R"({{"flag":"pick","ids":[{}]}})", burst[3]));

    const json::Value looked = r.ok("photo.analyze", R"({"ids":)" + ids_json(burst) + "}");
    EXPECT_EQ(at(looked, {"groups"}), json::Value(std::uint64_t{1})) << json::to_string(looked);
    const json::Value rows = at(looked, {"photos"});
    ASSERT_TRUE(rows.is_array() && rows.as_array().size() == burst.size()) << json::to_string(looked);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const json::Value& row = rows.as_array()[i];
        EXPECT_EQ(id_of(row), burst[i]);
        EXPECT_EQ(at(row, {"group"}), json::Value(std::uint64_t{1})) << i;
        EXPECT_EQ(at(row, {"best"}), json::Value(i == 0)) << i;
    }
    const double sharp = at(rows.as_array()[0], {"sharpness"}).number_as_f64();
    const double soft = at(rows.as_array()[1], {"sharpness"}).number_as_f64();
    EXPECT_LT(soft, sharp);

    // Blurred shots rejected (the picked one too), the best picked, in one undo step.
    const std::string cull =
        fmt::format(R"({{"pickBest":true,"rejectBelow":{},"ids":{}}})", (sharp + soft) / 2, ids_json(burst));
    const json::Value culled = r.ok("photo.analyze", cull);
    EXPECT_EQ(at(culled, {"rejected"}), json::Value(std::uint64_t{2})) << json::to_string(culled);
    EXPECT_EQ(at(culled, {"picked"}), json::Value(std::uint64_t{1})) << json::to_string(culled);
    const std::vector<std::string> want{"pick", "reject", "none", "reject", "none"};
    for (std::size_t i = 0; i < burst.size(); ++i) EXPECT_EQ(flag_of(r, burst[i]), want[i]) << i;
    EXPECT_EQ(json::to_string(r.ok("edit.undo")), R"({"undone":"Assisted Culling"})");
    for (std::size_t i = 0; i < burst.size(); ++i)
        EXPECT_EQ(flag_of(r, burst[i]), i == 3 ? "pick" : "none") << i;
    EXPECT_EQ(at(r.ok("photo.analyze", R"({"ids":)" + ids_json(apart) + "}"), {"groups"}),
              json::Value(std::uint64_t{0}));

    // Photos like the portrait: the view filtered to them; unfiltered it stays; above 1 nothing.
    const std::uint64_t portrait = id_of(photos["immich_portrait_mwg_faces.jpg"]);
    const auto view = [&] {
        std::vector<std::uint64_t> ids;
        for (const auto& p : items(r.ok("catalog.query", R"({"limit":1000})"), "photos"))
            ids.push_back(id_of(p));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::vector<std::uint64_t> everything = view();
    ASSERT_EQ(everything.size(), photos.size());
    const json::Value all =
        r.ok("library.findSimilar", fmt::format(R"({{"similarity":-1,"filter":false,"id":{}}})", portrait));
    ASSERT_EQ(at(all, {"photos"}).as_array().size(), photos.size()) << json::to_string(all);
    EXPECT_EQ(id_of(at(all, {"photos"}).as_array()[0]), portrait);
    EXPECT_EQ(view(), everything);
    const json::Value some =
        r.ok("library.findSimilar", fmt::format(R"({{"similarity":0.2,"id":{}}})", portrait));
    std::vector<std::uint64_t> listed;
    for (const auto& p : items(some, "photos")) listed.push_back(id_of(p));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(view(), listed) << json::to_string(some);
    EXPECT_LT(listed.size(), everything.size()) << json::to_string(some);
    EXPECT_TRUE(
        at(r.ok("library.findSimilar", fmt::format(R"({{"similarity":1.5,"id":{}}})", portrait)), {"photos"})
            .as_array()
            .empty());
    EXPECT_EQ(view(), everything);
    r.quit();
}

}  // namespace faces_program_test
}  // namespace vm::app::faces_program_test
