/*
 * Loads a face model and makes it prove that it works, along one of two paths chosen by the
 * manifest's role. An embedder runs its own self-test and is handed back loaded, while every other
 * role is taken as a detector, tried once and then dropped. self_test does the same work and keeps
 * the report alone.
 */
#include <base/read_capped.hpp>
#include <faces/runtime.hpp>
#include <faces/yunet.hpp>
#include <models/faces/self_test.hpp>
#include <variant>
#include <vector>

namespace vm::models::faces {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDetectorDecoder = "yunet-v2";
constexpr std::size_t kSelfTestSide = 2;
constexpr std::size_t kSelfTestMaxFaces = 200;
constexpr float kSelfTestScore = 0.6F;
constexpr float kSelfTestOverlap = 0.3F;

}  // namespace

base::expected<Tested, std::string> load_and_test(const fs::path& model,
                                                  const vm::faces::ModelManifest& manifest) {
    if (manifest.role == vm::faces::Role::Embedder) {
        auto embedder = vm::faces::runtime::Embedder::load(model.string(), manifest);
        if (!embedder) return base::unexpected(embedder.error().text());
        const auto report = embedder->self_test();
        if (report.ok)
            return Tested{report.to_json(),
                          std::make_shared<const vm::faces::runtime::Embedder>(std::move(*embedder))};
        // With failed checks x and y the message ends `it does not x, and does not y`, so the name
        // of a check has to read on from `does not`.
        std::string failed;
        for (const auto& [check, passed] : report.checks) {
            if (passed) continue;
            if (!failed.empty()) failed += ", and does not ";
            failed += check;
        }
        return base::unexpected("the model failed its self-test: it does not " + failed);
    }
    // A detector is built from bytes in memory. A file that cannot be read and one over the cap
    // end in the same message.
    auto bytes = base::read_capped(model, kDetectorCap);
    if (!bytes) return base::unexpected(std::string("the detector cannot be read within its 8 MiB limit"));
    auto detector = vm::faces::yunet::Detector::create(
        {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    if (!detector) return base::unexpected(detector.error().text());
    // Null when the manifest describes another kind of output; the condition below tests this
    // before it looks at the decoder.
    const auto* output = std::get_if<vm::faces::DetectorOutput>(&manifest.output.value);
    if (manifest.input.width != detector->side() || manifest.input.height != detector->side() ||
        output == nullptr || output->decoder != kDetectorDecoder)
        return base::unexpected(std::string("unsupported detector input or output decoder"));
    // Two by two pixels of three bytes, so 12 zero bytes. How many faces are found does not
    // matter: only an error from detect fails the test.
    const std::vector<std::uint8_t> black(kSelfTestSide * kSelfTestSide * 3, 0);
    const vm::faces::yunet::DetectOptions options{kSelfTestMaxFaces, kSelfTestScore, kSelfTestOverlap};
    if (auto found = detector->detect(black, kSelfTestSide, kSelfTestSide, options); !found)
        return base::unexpected(found.error().text());
    json::Value ok = json::Value::object();
    ok.set("ok", true);
    return Tested{std::move(ok), nullptr};
}

base::expected<json::Value, std::string> self_test(const fs::path& model,
                                                   const vm::faces::ModelManifest& manifest) {
    auto tested = load_and_test(model, manifest);
    if (!tested) return base::unexpected(std::move(tested.error()));
    return std::move(tested->report);
}

}  // namespace vm::models::faces
