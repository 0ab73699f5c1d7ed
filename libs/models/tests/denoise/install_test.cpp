// Installing a denoise model through the loader its caller gives: the loader sees the copied network,
// its report goes into the install record, and a refusal by the loader leaves nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <models/denoise/install.hpp>
#include <models/kind.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vm::models::denoise {
namespace {

namespace fs = std::filesystem;

// The id `mean` is also the name of the folder in which the first test looks for the installed
// model.
constexpr std::string_view kManifest =
    R"({"id":"mean","name":"Mean","version":"2","domain":"bayerToRgb","tile":64,"overlap":16,)"
    R"("gain":{"kind":"none"}})";
constexpr std::string_view kNetwork = "network bytes";

// Loads nothing: tells what it was given and answers as told.
class FakeLoader final : public NetworkLoader {
  public:
    explicit FakeLoader(base::expected<json::Value, std::string> answer) : answer_(std::move(answer)) {}
    base::expected<json::Value, std::string> load_and_test(
        const fs::path& model_file, const denoise_core::DenoiserManifest& manifest) override {
        std::ifstream in(model_file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // One entry for each call, such as `mean:model.onnx.part:network bytes`. The content is
        // read now because the part file is gone once the installation is done.
        seen.push_back(manifest.id + ":" + model_file.filename().string() + ":" + bytes.str());
        return answer_;
    }
    std::vector<std::string> seen;

  private:
    base::expected<json::Value, std::string> answer_;
};

// A temporary root with the network and its manifest side by side in `offer`. The `models` folder
// is not made here, so the installation has to create it.
struct Offer {
    fs::path root;
    Offer() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-install-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "offer");
        std::ofstream(root / "offer" / "net.onnx", std::ios::binary) << kNetwork;
        std::ofstream(root / "offer" / kDenoise.manifest_file, std::ios::binary) << kManifest;
    }
    ~Offer() { fs::remove_all(root); }
    InstallRequest request(std::shared_ptr<InstallProgress> progress = nullptr) const {
        // The time is a fixed text, so the test can compare it with `accepted` in the record.
        return {root / "models", "2026-05-01T10:00:00", root / "offer" / "net.onnx", false,
                std::move(progress)};
    }
};

TEST(DenoiseInstall, TheLoadersReportGoesIntoTheRecordOfTheCopiedModel) {
    Offer offer;
    json::Value report = json::Value::object();
    report.set("ok", true);
    FakeLoader loader(report);
    auto progress = std::make_shared<InstallProgress>();
    const auto done = install_file(offer.request(progress), loader);
    ASSERT_TRUE(done) << done.error().text;
    // The loader gets the copy while it still has its part name, so a network is tested before it
    // takes its final place.
    EXPECT_EQ(loader.seen, (std::vector<std::string>{"mean:model.onnx.part:network bytes"}));
    EXPECT_EQ(done->manifest.id, "mean");
    // The loader's answer is stored whole, without changes.
    EXPECT_EQ(*done->record.find("selfTest"), report);
    EXPECT_EQ(done->record.find("accepted")->as_string(), "2026-05-01T10:00:00");
    EXPECT_EQ(done->record.find("fileName")->as_string(), "net.onnx");
    // kNetwork is 13 bytes long, so both counters end at 39: the installation counts the file's
    // size three times over, and the count reaches the total exactly.
    EXPECT_EQ(progress->bytes.load(), 3 * kNetwork.size());
    EXPECT_EQ(progress->total.load(), 3 * kNetwork.size());
    const fs::path folder = offer.root / "models" / "mean";
    EXPECT_TRUE(fs::is_regular_file(folder / kDenoise.model_file));
    EXPECT_TRUE(fs::is_regular_file(folder / kDenoise.manifest_file));
    // Reads the record back from disk, so that what is stored and what the caller was given are
    // shown to be the same.
    EXPECT_EQ(json::parse([&] {
                  std::ifstream in(folder / kDenoise.record_file);
                  return std::string(std::istreambuf_iterator<char>(in), {});
              }()),
              done->record);
    EXPECT_FALSE(fs::exists(folder / kDenoise.part_file));

    // Installed once: refused before the loader is asked again.
    const auto again = install_file(offer.request(), loader);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().refused);
    EXPECT_EQ(again.error().text,
              "that model is already installed; remove it before installing a replacement");
    // The one call is from the first installation.
    EXPECT_EQ(loader.seen.size(), 1u);
}

TEST(DenoiseInstall, ALoadersRefusalIsTheInstallationsAndLeavesNoModelFolder) {
    Offer offer;
    FakeLoader loader(base::unexpected(std::string("the model failed its self-test: it does not denoise")));
    const auto done = install_file(offer.request(), loader);
    ASSERT_FALSE(done);
    // The loader's plain error text comes back as a refusal, word for word.
    EXPECT_TRUE(done.error().refused);
    EXPECT_EQ(done.error().text, "the model failed its self-test: it does not denoise");
    EXPECT_EQ(loader.seen.size(), 1u);
    // is_empty throws for a missing path, so this also shows that `models` itself stays and only
    // the model's own folder is gone.
    EXPECT_TRUE(fs::is_empty(offer.root / "models"));
    // The offered file is copied, not moved, and has to survive a failed installation.
    EXPECT_TRUE(fs::exists(offer.root / "offer" / "net.onnx"));
}

}  // namespace
}  // namespace vm::models::denoise
