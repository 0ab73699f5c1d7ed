// The detector, the face crops and the embedder on real photos (samples/), checked against ONNX
// Runtime on the same tensors and against reference code in numpy (face_reference.py); and, when the
// real YuNet and SFace files are at hand, a smoke test of the real models on the same photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <faces/align.hpp>
#include <faces/graph.hpp>
#include <faces/hash.hpp>
#include <faces/known.hpp>
#include <faces/matching.hpp>
#include <faces/network.hpp>
#include <faces/runtime.hpp>
#include <faces/yunet.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <model_peer.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vm::faces::photo_peer {
namespace {

namespace peer = vm::onnx_test;

// Checks face detection, cropping and embedding on real photos in three tests that share one
// prepared folder. The fixture fills the folder once through face_reference.py; the helpers below
// read its lists, raw pictures and results. The first two tests write their input tensors and a
// jobs.txt into that folder, have ONNX Runtime run the jobs, and compare its files with the
// library's values. The third needs real model files from a folder named in the environment and
// checks overlap and similarity instead of exact numbers. A test skips when the tools, photos or
// models it needs are not there.
constexpr std::uint32_t kSide = 640;
// Side of the square crop. It sizes the crop, the embedder's declared input, the plane arithmetic
// and the job's dimensions, so all of these change together.
constexpr std::uint32_t kCrop = 112;
// Given to align::crop_box with a region's corners. The result is compared byte by byte with the
// reference crop, so both sides must use the same factor.
constexpr float kCropFactor = 1.5F;
// The number of outputs the detector network must have; the run is checked against it before
// outputs are indexed up to it.
constexpr std::size_t kHeads = 12;
constexpr std::size_t kFaceValues = 15;  // score, box, ten landmark coordinates
// Upper bound for the cosine similarity of two different people in the last test.
constexpr float kSfaceMatch = 0.55F;

struct Folder {
    // The fixture holds this object by pointer, so the folder lives until the suite is torn down
    // and not just for one test.
    std::string path = peer::make_temp_dir();
    ~Folder() { peer::remove_dir(path); }
};

// A file that cannot be opened gives an empty vector and no error; the callers notice through
// their own size or load checks.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Photo {
    // The number in the picture's file names, such as pic3.rgb, and what Region::photo refers to.
    // It need not be the position in the vector.
    int index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string name;
    std::vector<std::uint8_t> pixels;
    align::Picture picture() const { return {pixels, width, height}; }
};

std::vector<Photo> photos_in(const std::string& dir) {
    std::vector<Photo> out;
    std::ifstream list(dir + "/pictures.txt");
    // A line holds index, width, height and name, for example "3 640 480 a.png". The name ends at
    // the first white space. A missing list gives no photos, which the tests take as samples not
    // being there.
    for (Photo p; list >> p.index >> p.width >> p.height >> p.name;) {
        p.pixels = bytes_of(dir + "/pic" + std::to_string(p.index) + ".rgb");
        out.push_back(p);
    }
    return out;
}

struct Region {
    // Photo::index of the picture the region lies in, not a position in the list of photos.
    int photo = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels
    std::string name;
};

// The order of the lines matters: region r of the result belongs to the files region<r>.crop and
// region<r>.ort.0.bin.
std::vector<Region> regions_in(const std::string& dir) {
    std::vector<Region> out;
    std::ifstream list(dir + "/regions.txt");
    for (std::string line; std::getline(list, line);) {
        std::istringstream s(line);
        Region r;
        s >> r.photo >> r.x0 >> r.y0 >> r.x1 >> r.y1;
        // The name is the rest of the line and may contain spaces: "2 10 20 110 140 Two Words"
        // gives the corners (10, 20) and (110, 140) and the name "Two Words".
        std::getline(s >> std::ws, r.name);
        out.push_back(r);
    }
    return out;
}

// The photos, regions and test networks of face_reference.py, made once for the tests below.
class RealPhotos : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The outcome is only remembered here; SetUp
    // reports it for each test.
    static void SetUpTestSuite() {
        dir_ = new Folder;
        // face_reference returns a value when it fails, so an empty result means success. Without
        // the onnx module nothing is prepared and made_ stays false.
        if (peer::have_python_onnx()) made_ = !peer::face_reference("prepare", dir_->path).has_value();
    }
    static void TearDownTestSuite() {
        // Deleting the object also removes the folder from disk.
        delete dir_;
        dir_ = nullptr;
    }
    // A skip or a fatal failure here keeps the test body from running, so the bodies can count on
    // a prepared folder.
    void SetUp() override {
        if (!peer::have_python_onnx())
            GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
        ASSERT_TRUE(made_) << "face_reference.py prepare failed";
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while dir_ points to a folder.
    static const std::string& dir() { return dir_->path; }

  private:
    static inline Folder* dir_ = nullptr;
    static inline bool made_ = false;
};

// The dimensions field of a job line: a side of 640 gives "1,3,640,640", one picture of three
// planes.
std::string dims_text(std::uint32_t side) {
    return "1,3," + std::to_string(side) + "," + std::to_string(side);
}

// Values compared with a tolerance of 1e-4 of the largest magnitude (at least 1e-4 absolute).
void expect_close(const std::vector<float>& ours, const std::vector<float>& theirs, const std::string& what) {
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    // Starting at 1 sets the floor: a peak of 0.2 still allows 1e-4, while a peak of 50 allows
    // 0.005.
    float largest = 1.0F;
    for (const float v : theirs) largest = std::max(largest, std::fabs(v));
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(ours[i], theirs[i], 1e-4F * largest) << what << " value " << i;
}

// One row per line, so an empty file means no faces. A missing file reads the same way, and the
// comparison of face counts then fails if the detector found any.
std::vector<std::vector<double>> faces_file(const std::string& path) {
    std::vector<std::vector<double>> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        std::vector<double> v;
        for (double x; s >> x;) v.push_back(x);
        out.push_back(std::move(v));
    }
    return out;
}

TEST_F(RealPhotos, DetectorHeadsAndFacesAgreeWithOnnxRuntimeAndAReferenceDecoder) {
    const auto photos = photos_in(dir());
    if (photos.size() < 12) GTEST_SKIP() << "the sample photos are not all there (set VM_SAMPLES_DIR)";

    const auto model = bytes_of(dir() + "/yunet.onnx");
    // The same model is opened twice: the detector gives finished faces, while the bare network
    // below gives the raw outputs that ONNX Runtime can be compared with.
    auto detector = yunet::Detector::create(model);
    ASSERT_TRUE(detector) << detector.error().text();
    // The letterbox and tensor below are made with kSide, so they match what the detector does
    // only if its own side is the same.
    ASSERT_EQ(detector->side(), kSide);
    auto g = graph::load(model);
    ASSERT_TRUE(g) << g.error().message();
    auto net = net::Net::create(std::move(*g));
    ASSERT_TRUE(net) << net.error().message();

    std::string jobs;
    std::vector<std::vector<std::vector<float>>> heads;
    std::vector<std::vector<yunet::Face>> found;
    std::size_t faces = 0;
    for (const auto& p : photos) {
        const std::string base = dir() + "/pic" + std::to_string(p.index);
        auto box = yunet::letterbox(p.pixels, p.width, p.height, kSide);
        // Written before the planes are moved into the tensor below; afterwards box.planes no
        // longer holds them. ONNX Runtime thus reads the very values the network gets.
        peer::write_floats(base + ".in.bin", box.planes);
        jobs += dir() + "/yunet.onnx " + base + ".in.bin " + dims_text(kSide) + " " + base + ".ort\n";
        auto out = net->run(net::Tensor{{1, 3, kSide, kSide}, std::move(box.planes)});
        ASSERT_TRUE(out) << p.name << ": " << out.error().message();
        ASSERT_EQ(out->size(), kHeads);
        std::vector<std::vector<float>> values;
        // Kept in the network's output order, which is also the numbering of ONNX Runtime's output
        // files.
        for (auto& [name, tensor] : *out) values.push_back(std::move(tensor.data));
        heads.push_back(std::move(values));
        // Goes from the pixels to faces in one call, apart from the run above, so the detector's
        // own preparation of the picture is tested too.
        auto got = detector->detect(p.pixels, p.width, p.height);
        ASSERT_TRUE(got) << p.name << ": " << got.error().text();
        faces += got->size();
        found.push_back(std::move(*got));
    }
    // The test network fires on real pictures: the comparison below is not of empty lists.
    EXPECT_GT(faces, photos.size());

    const auto ort = peer::ort_modules();
    if (!ort)
        GTEST_SKIP()
            << "onnxruntime-node is not installed (scripts/install-deps installs it when npm is there)";
    // The stream is a temporary, closed at the end of the statement, so run_ort finds a complete
    // list. Each test writes this file anew.
    std::ofstream(dir() + "/jobs.txt") << jobs;
    ASSERT_TRUE(peer::run_ort(*ort, dir() + "/jobs.txt")) << "ort_run.js failed";
    // The raw outputs are compared before the decoded faces, so a difference in the network shows
    // up apart from one in the decoding.
    for (std::size_t k = 0; k < photos.size(); ++k) {
        const std::string base = dir() + "/pic" + std::to_string(photos[k].index);
        for (std::size_t j = 0; j < kHeads; ++j)
            expect_close(heads[k][j], peer::read_floats(base + ".ort." + std::to_string(j) + ".bin"),
                         photos[k].name + " output " + std::to_string(j));
    }

    // Called once ONNX Runtime's outputs are in the folder; it provides the .faces files read
    // below.
    ASSERT_FALSE(peer::face_reference("decode", dir()));
    for (std::size_t k = 0; k < photos.size(); ++k) {
        const auto theirs = faces_file(dir() + "/pic" + std::to_string(photos[k].index) + ".faces");
        const auto& ours = found[k];
        // Faces are paired by position, so the two decoders must agree on the order of the faces
        // as well as on their number.
        ASSERT_EQ(ours.size(), theirs.size()) << photos[k].name;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Each row must be full before it is indexed: value 0 is the score, 1 to 4 the box, 5
            // to 14 the landmarks.
            ASSERT_EQ(theirs[i].size(), kFaceValues);
            const auto what = photos[k].name + " face " + std::to_string(i);
            EXPECT_NEAR(ours[i].score, theirs[i][0], 1e-5) << what;
            // Coordinates are fractions of the picture's sides, so 1e-5 is a hundredth of a pixel
            // on a side of 1000 pixels.
            for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(ours[i].bbox[c], theirs[i][1 + c], 1e-5) << what;
            for (std::size_t c = 0; c < 10; ++c)
                EXPECT_NEAR(ours[i].landmarks[c], theirs[i][5 + c], 1e-5) << what;
        }
    }
}

// Describes the generated embedder to the runtime. Its size and scaling must give the same tensor
// the crop test builds by hand for ONNX Runtime.
ModelManifest sface_sized() {
    ModelManifest m;
    m.id = "generated-112";
    m.name = "Generated";
    m.version = "1";
    m.input.width = m.input.height = kCrop;
    // Samples over 255 in planes red, green, blue: the tensor face_reference.py's embedder expects.
    m.input.mean = {0.0F, 0.0F, 0.0F};
    // A sample of 51 becomes (51 - 0) / 255 = 0.2.
    m.input.std = {255.0F, 255.0F, 255.0F};
    m.output.value = OutputSpec::Embedding{128};
    return m;
}

TEST_F(RealPhotos, CropsAroundFaceRegionsAreTheReferenceWarpAndEmbedAsOnnxRuntime) {
    // Provides the reference crops that are read back below as region<r>.crop.
    ASSERT_FALSE(peer::face_reference("crops", dir()));
    const auto photos = photos_in(dir());
    const auto regions = regions_in(dir());
    // Marie and Pierre Curie in the portrait, the squirrel of IMG_5910.jpg.
    if (regions.size() < 3) GTEST_SKIP() << "the sample photos are not all there (set VM_SAMPLES_DIR)";
    // Fewer than three regions means photos are missing and skips above; more than three is a
    // failure.
    ASSERT_EQ(regions.size(), 3U);

    auto embedder = runtime::Embedder::load(dir() + "/embedder.onnx", sface_sized());
    ASSERT_TRUE(embedder) << embedder.error().text();
    std::string jobs;
    std::vector<std::vector<float>> ours;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const auto& region = regions[r];
        // Looked up by index, since a photo's number need not be its position in the list.
        const auto photo = std::find_if(photos.begin(), photos.end(),
                                        [&](const Photo& p) { return p.index == region.photo; });
        ASSERT_NE(photo, photos.end());
        const auto crop = align::crop_box(photo->picture(), kCrop, kCrop, region.x0, region.y0, region.x1,
                                          region.y1, kCropFactor);
        ASSERT_TRUE(crop) << region.name;
        const auto reference = bytes_of(dir() + "/region" + std::to_string(r) + ".crop");
        ASSERT_EQ(crop->size(), reference.size()) << region.name;
        int largest = 0;
        for (std::size_t i = 0; i < reference.size(); ++i)
            largest = std::max(largest, std::abs(int{(*crop)[i]} - int{reference[i]}));
        // One step of 255 is allowed for rounding; the largest difference over all bytes counts,
        // not the average.
        EXPECT_LE(largest, 1) << region.name << ": samples apart by more than 1/255";

        auto embedding = embedder->embed(*crop);
        ASSERT_TRUE(embedding) << region.name << ": " << embedding.error().text();
        std::vector<float> planes(crop->size());
        const std::size_t plane = std::size_t{kCrop} * kCrop;
        for (std::size_t i = 0; i < crop->size(); ++i)
            planes[(i % 3) * plane + i / 3] = static_cast<float>((*crop)[i]) / 255.0F;
        const std::string base = dir() + "/region" + std::to_string(r);
        peer::write_floats(base + ".in.bin", planes);
        jobs += dir() + "/embedder.onnx " + base + ".in.bin " + dims_text(kCrop) + " " + base + ".ort\n";
        // Each region adds one embedding or ends the test, so ours[r] stays in step with
        // regions[r].
        ours.push_back(std::move(*embedding));
    }
    const auto ort = peer::ort_modules();
    if (!ort)
        GTEST_SKIP()
            << "onnxruntime-node is not installed (scripts/install-deps installs it when npm is there)";
    std::ofstream(dir() + "/jobs.txt") << jobs;
    ASSERT_TRUE(peer::run_ort(*ort, dir() + "/jobs.txt")) << "ort_run.js failed";
    for (std::size_t r = 0; r < ours.size(); ++r) {
        const auto theirs = peer::read_floats(dir() + "/region" + std::to_string(r) + ".ort.0.bin");
        ASSERT_EQ(theirs.size(), ours[r].size());
        double norm = 0.0;
        // The embedder's result is compared at unit length, so ONNX Runtime's raw output is
        // divided by its norm first: {3, 4} has norm 5 and becomes {0.6, 0.8}.
        for (const float v : theirs) norm += static_cast<double>(v) * v;
        norm = std::sqrt(norm);
        for (std::size_t i = 0; i < theirs.size(); ++i)
            EXPECT_NEAR(ours[r][i], theirs[i] / norm, 1e-4) << regions[r].name << " value " << i;
    }
}

// Intersection over union of a detected face and a region. The region is in pixels and the face in
// fractions, so the region is first divided by the photo's sides. Two boxes of full height
// spanning 0 to 0.4 and 0.2 to 0.6 share 0.2 of a union of 0.6, which gives about 0.33.
float overlap(const yunet::Face& f, const Region& r, const Photo& p) {
    const float x0 = r.x0 / static_cast<float>(p.width), x1 = r.x1 / static_cast<float>(p.width);
    const float y0 = r.y0 / static_cast<float>(p.height), y1 = r.y1 / static_cast<float>(p.height);
    // Clamped at 0 because boxes apart on both axes would otherwise multiply two negative lengths
    // into a positive area.
    const float w = std::max(0.0F, std::min(x1, f.bbox[2]) - std::max(x0, f.bbox[0]));
    const float h = std::max(0.0F, std::min(y1, f.bbox[3]) - std::max(y0, f.bbox[1]));
    const float both = w * h;
    const float either = (x1 - x0) * (y1 - y0) + (f.bbox[2] - f.bbox[0]) * (f.bbox[3] - f.bbox[1]) - both;
    // Two boxes without area give 0 instead of a division by zero.
    return either > 0.0F ? both / either : 0.0F;
}

// The real models cannot be fetched on the machines that run the tests; a folder holding them is
// named by VELMORA_TEST_FACE_MODELS.
TEST_F(RealPhotos, RealModelsFindTheAstronautAndBothCuriesAndTellTheCuriesApart) {
    const char* folder = std::getenv("VELMORA_TEST_FACE_MODELS");
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "VELMORA_TEST_FACE_MODELS names no folder with the real YuNet and SFace files";
    // Only the file name and the SHA-256 of these records are used; the files themselves come from
    // the folder.
    const auto yunet_file = known::download("yunet-2023mar");
    const auto sface_file = known::download("sface-2021dec");
    ASSERT_TRUE(yunet_file && sface_file);
    const std::string yunet_path = std::string(folder) + "/" + yunet_file->file;
    const std::string sface_path = std::string(folder) + "/" + sface_file->file;
    if (!std::filesystem::exists(yunet_path) || !std::filesystem::exists(sface_path))
        GTEST_SKIP() << "the folder " << folder << " does not hold " << yunet_file->file << " and "
                     << sface_file->file;
    const auto yunet_digest = hash::sha256_file(yunet_path);
    const auto sface_digest = hash::sha256_file(sface_path);
    ASSERT_TRUE(yunet_digest && sface_digest);
    // The folder must hold exactly the known files. Another file under the same name fails the
    // test and does not skip it, since the limits below are meant for these models.
    ASSERT_EQ(*yunet_digest, yunet_file->sha256) << yunet_path;
    ASSERT_EQ(*sface_digest, sface_file->sha256) << sface_path;
    const auto photos = photos_in(dir());
    const auto regions = regions_in(dir());

    auto detector = yunet::Detector::create(bytes_of(yunet_path));
    ASSERT_TRUE(detector) << detector.error().text();
    auto embedder = runtime::Embedder::load(sface_path, known::sface());
    ASSERT_TRUE(embedder) << embedder.error().text();

    // Returns an iterator, so it cannot use ASSERT, which needs a void function. It records a
    // plain failure, and the caller stops on the end iterator.
    const auto named = [&](std::string_view name) {
        const auto p =
            std::find_if(photos.begin(), photos.end(), [&](const Photo& q) { return q.name == name; });
        EXPECT_NE(p, photos.end()) << name;
        return p;
    };
    const auto astronaut = named("skimage_astronaut.png");
    const auto portrait = named("immich_portrait_mwg_faces.jpg");
    ASSERT_TRUE(astronaut != photos.end() && portrait != photos.end());
    auto faces = detector->detect(astronaut->pixels, astronaut->width, astronaut->height);
    ASSERT_TRUE(faces) << faces.error().text();
    EXPECT_FALSE(faces->empty()) << "no face found on the astronaut";

    faces = detector->detect(portrait->pixels, portrait->width, portrait->height);
    ASSERT_TRUE(faces) << faces.error().text();
    std::vector<std::vector<float>> embeddings;
    for (const auto& region : regions) {
        // Regions of other photos are left out: only the faces in the portrait are compared with
        // each other.
        if (region.photo != portrait->index) continue;
        // Picks the detected face that overlaps this region most. With no faces at all max_element
        // returns the end, which is caught before it is dereferenced.
        const auto best = std::max_element(faces->begin(), faces->end(), [&](const auto& a, const auto& b) {
            return overlap(a, region, *portrait) < overlap(b, region, *portrait);
        });
        ASSERT_NE(best, faces->end()) << region.name;
        // The best face must also really cover the region; being the closest of several poor
        // matches is not enough.
        EXPECT_GE(overlap(*best, region, *portrait), 0.5F) << region.name;
        std::array<align::Point, align::kLandmarks> marks{};
        // Landmarks are x, y pairs in fractions of the picture, while alignment works in pixels: x
        // = 0.25 in a picture 800 wide becomes 200.
        for (std::size_t j = 0; j < align::kLandmarks; ++j)
            marks[j] = {best->landmarks[2 * j] * static_cast<float>(portrait->width),
                        best->landmarks[2 * j + 1] * static_cast<float>(portrait->height)};
        const auto crop =
            align::align_to_template(portrait->picture(), marks, embedder->width(), embedder->height());
        ASSERT_TRUE(crop) << region.name;
        auto embedding = embedder->embed(*crop);
        ASSERT_TRUE(embedding) << region.name << ": " << embedding.error().text();
        embeddings.push_back(std::move(*embedding));
    }
    // Makes sure both embeddings exist before they are indexed.
    ASSERT_EQ(embeddings.size(), 2U) << "the portrait's two named faces";
    const auto similarity = matching::cosine(embeddings[0], embeddings[1]);
    ASSERT_TRUE(similarity);
    EXPECT_LT(*similarity, kSfaceMatch) << "Marie and Pierre Curie taken for one person";
}

}  // namespace
}  // namespace vm::faces::photo_peer
