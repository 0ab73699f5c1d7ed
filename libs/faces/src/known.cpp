/*
 * Builds the manifests of three face models from constants and finds them again by file digest or
 * by id. The builders join their addresses through small helpers and fill a fresh record per call,
 * so nothing is cached or shared, and a caller may move out of what it gets. A search by digest or
 * id builds the whole list first and then scans it. The ids are spelled twice, in the builders and
 * in the download choice, and both spellings must agree or that model can no longer be downloaded.
 */
#include <fmt/format.h>

#include <faces/known.hpp>

#include "known_sources.hpp"

namespace vm::faces::known {

namespace {

using namespace sources;

constexpr std::uint32_t kYunetSide = 640;
constexpr std::uint32_t kSfaceDim = 128;
constexpr std::uint32_t kAurafaceDim = 512;
constexpr float kYunetScore = 0.6F;
constexpr float kYunetNmsIou = 0.3F;
constexpr float kSfaceMatch = 0.55F;
constexpr float kAurafaceMatch = 0.4F;
constexpr float kSfaceSpeed = 6.9F;
constexpr float kAurafaceSpeed = 1.0F;
constexpr std::string_view kHttps = "https://";

// Joins repository, kind, commit and folder, so `zoo("tree", kYunetFolder)` ends in
// "/tree/<commit>/models/face_detection_yunet". An empty `file` adds no trailing slash. Having the
// commit inside the path keeps the address tied to the same file as the pinned digest.
std::string zoo(std::string_view kind, std::string_view folder, std::string_view file = {}) {
    std::string s = fmt::format("{}/{}/{}/{}", kZooRepository, kind, kZooCommit, folder);
    if (!file.empty()) fmt::format_to(std::back_inserter(s), "/{}", file);
    return s;
}

std::string aurafile_url() {
    return fmt::format("{}/resolve/{}/{}", kAurafacePage, kAurafaceRevision, kAurafaceFile);
}

// A square input whose mean 0 and deviation 1 are the neutral values of the usual (v - mean) /
// std, so pixel values keep their scale.
InputSpec plain_input(std::uint32_t side, Colour colour, Resize resize) {
    InputSpec in;
    in.width = side;
    in.height = side;
    in.colour = colour;
    in.mean = {0.0F, 0.0F, 0.0F};
    in.std = {1.0F, 1.0F, 1.0F};
    in.resize = resize;
    return in;
}

}  // namespace

// Cuts the file name and then the slashes before it: "x/y/m.onnx" with file "m.onnx" gives "x/y".
// A url that does not end in the file name comes back whole.
std::string Download::base() const {
    std::string_view s = url;
    if (!s.ends_with(file)) return url;
    s.remove_suffix(file.size());
    while (s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

std::string Download::host() const {
    // The qualifier is needed: a bare `host` here would find this member, not the free function.
    return known::host(url);
}

Licence licence(std::string_view name, Commercial commercial, std::string_view url, std::string_view notice) {
    return Licence{std::string(name), commercial, std::string(url), std::string(notice)};
}

ModelManifest yunet() {
    ModelManifest m;
    m.id = "yunet-2023mar";
    m.name = "YuNet (face detector)";
    m.version = "2023mar";
    m.role = Role::Detector;
    m.licence = licence("MIT", Commercial::Yes, zoo("blob", kYunetFolder, "LICENSE"),
                        fmt::format("MIT licence, copyright {}. A separate opt-in download.", kYunetHolder));
    m.source = zoo("tree", kYunetFolder);
    m.sha256 = std::string(kYunetSha256);
    m.size_bytes = kYunetBytes;
    m.provenance =
        "Trained on WIDER FACE, whose terms are not settled by the weights' MIT licence. A detector: it "
        "finds "
        "faces, it does not identify anyone.";
    m.input = plain_input(kYunetSide, Colour::Bgr, Resize::Letterbox);
    m.output.value = OutputSpec::Detector{"yunet-v2"};
    m.thresholds.score = kYunetScore;
    m.thresholds.nms_iou = kYunetNmsIou;
    return m;
}

ModelManifest sface() {
    ModelManifest m;
    m.id = "sface-2021dec";
    m.name = "SFace (face recogniser)";
    m.version = "2021dec";
    m.role = Role::Embedder;
    const std::string page = zoo("tree", kSfaceFolder);
    // `Commercial::Unknown` does not stop a download, since `download` refuses `Commercial::No`
    // alone. The notice is what carries the caution to the user.
    m.licence =
        licence("Apache-2.0 (as labelled by OpenCV Zoo)", Commercial::Unknown, page,
                "Labelled Apache-2.0, but what it was trained on is not documented, and two questions about "
                "commercial use (opencv_zoo issues 313 and 318) are unanswered. Fine to try for yourself; do "
                "not redistribute.");
    m.source = page;
    m.sha256 = std::string(kSfaceSha256);
    m.size_bytes = kSfaceBytes;
    m.provenance = "Undocumented. The original SFace repository mentions CASIA-WebFace, VGGFace2 and MS1MV2.";
    m.input = plain_input(kDefaultInputSide, Colour::Rgb, Resize::Stretch);
    m.output.value = OutputSpec::Embedding{kSfaceDim};
    m.thresholds.match_cosine = kSfaceMatch;
    m.speed = kSfaceSpeed;
    return m;
}

ModelManifest auraface() {
    ModelManifest m;
    m.id = "auraface-v1";
    m.name = "AuraFace v1 (face recogniser)";
    m.version = "1";
    m.role = Role::Embedder;
    m.licence =
        licence("Apache-2.0", Commercial::Yes, kAurafacePage,
                "Apache-2.0. Its training data is described only as a commercial dataset, with no dataset "
                "named and no consent statement, and it covers some ethnicities less well. About 261 MB, "
                "and slow on a CPU.");
    m.source = std::string(kAurafacePage);
    // Without a digest the field stays empty, so `lookup` cannot match this model and `download`
    // returns nothing for it.
    if (kAurafaceSha256) m.sha256 = std::string(*kAurafaceSha256);
    m.size_bytes = kAurafaceBytes;
    m.provenance = "Undisclosed: \"a commercial dataset comprising face images from various sources\".";
    // Takes the default input values of `InputSpec`, so a change to those defaults changes this
    // model's preprocessing too.
    m.input = InputSpec{};
    m.output.value = OutputSpec::Embedding{kAurafaceDim};
    m.thresholds.match_cosine = kAurafaceMatch;
    m.speed = kAurafaceSpeed;
    return m;
}

std::vector<ModelManifest> all() {
    return {yunet(), sface(), auraface()};
}

// Compares the digest as exact text, so the caller must pass lowercase hexadecimal. The list is a
// temporary kept alive by the loop, which is why the match can be moved out instead of copied.
std::optional<ModelManifest> lookup(std::string_view sha256) {
    for (auto& m : all())
        if (m.sha256 && *m.sha256 == sha256) return std::move(m);
    return std::nullopt;
}

std::string host(std::string_view address) {
    if (!address.starts_with(kHttps)) return {};
    address.remove_prefix(kHttps.size());
    return std::string(address.substr(0, address.find('/')));
}

// The id picks the address first, then the manifest supplies digest and size. `file` may be a view
// because it points at constants that outlive the call.
std::optional<Download> download(std::string_view id) {
    std::string url;
    std::string_view file;
    if (id == "yunet-2023mar") {
        url = zoo("raw", kYunetFolder, kYunetFile);
        file = kYunetFile;
    } else if (id == "sface-2021dec") {
        url = zoo("raw", kSfaceFolder, kSfaceFile);
        file = kSfaceFile;
    } else if (id == "auraface-v1") {
        url = aurafile_url();
        file = kAurafaceFile;
    } else {
        return std::nullopt;
    }
    for (auto& m : all()) {
        if (m.id != id) continue;
        // A download needs both a size and a digest to be checked against, so a manifest lacking
        // either gives nothing.
        if (m.licence.commercial == Commercial::No || !m.size_bytes || !m.sha256) return std::nullopt;
        return Download{std::move(m.id), std::move(url), std::string(file), std::move(*m.sha256),
                        *m.size_bytes};
    }
    return std::nullopt;
}

}  // namespace vm::faces::known
