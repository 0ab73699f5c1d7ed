/*
 * Decides what can be said about a model file from its digest, size, name and probed inputs and
 * outputs: a manifest that is already known, a reason why the model cannot be used, or a drafted
 * manifest with the assumptions behind it. The digest matches in suggest_with come before the
 * shape checks, so a known model is returned even if its shapes would be refused. A draft takes
 * its id and name from the file name through make_id and display_name, and its sizes from the
 * checked tensors. No state is kept between calls.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <faces/known.hpp>
#include <faces/suggest.hpp>

#include "chars.hpp"

namespace vm::faces::suggest {

namespace {

constexpr std::uint32_t kFloat = 1;  // the ONNX element type of 32-bit floats
constexpr std::size_t kImageRank = 4;
constexpr std::size_t kVectorRank = 2;
constexpr std::uint64_t kChannels = 3;
constexpr std::uint64_t kMinSide = 16;
constexpr std::uint64_t kMaxSide = 1024;
constexpr std::uint32_t kSymbolicSide = 112;
constexpr std::uint64_t kMinDim = 8;
constexpr std::uint64_t kMaxDim = 4096;
constexpr std::size_t kSlugChars = 40;
constexpr std::size_t kShortDigest = 8;
constexpr std::size_t kNameChars = 60;
constexpr std::size_t kDigestLength = 64;

constexpr std::string_view kBadInput = "its input is not a float image of shape [batch, 3, height, width]";

std::string_view stem_of(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    return dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
}

// A side of the image input: a fixed size from 16 to 1024, or 112 for a symbolic one.
std::optional<std::uint32_t> side(const onnx::Dim& d) {
    if (!d.value) return kSymbolicSide;
    if (*d.value < kMinSide || *d.value > kMaxSide) return std::nullopt;
    return static_cast<std::uint32_t>(*d.value);
}

ModelManifest draft_manifest(std::string_view sha256, std::uint64_t size, std::string_view file_name,
                             std::uint32_t width, std::uint32_t height, std::uint32_t dim) {
    ModelManifest m;
    m.id = make_id(file_name, sha256);
    m.name = display_name(file_name);
    m.version = "1";
    m.role = Role::Embedder;
    m.licence.name = "Unknown";
    m.licence.commercial = Commercial::Unknown;
    m.licence.notice =
        "Kestrane Ruzidav does not know where this model came from or what its licence allows. Use it only "
        "if "
        "its licence allows what you are doing, and do not redistribute it.";
    // Only the length is tested: a digest that is not 64 characters long is left out of the
    // manifest, and so is a size of 0.
    if (sha256.size() == kDigestLength) m.sha256 = std::string(sha256);
    if (size != 0) m.size_bytes = size;
    m.provenance = "Unknown.";
    m.input.width = width;
    m.input.height = height;
    m.output.value = OutputSpec::Embedding{dim};
    return m;
}

}  // namespace

// Joins a slug of the stem to the first eight characters of the digest: `My Model.v2.onnx` with a
// digest starting 0123456789 gives `custom-my-model-v2-01234567`. Each character other than an
// ASCII letter or digit becomes its own dash, so runs of them are not merged.
std::string make_id(std::string_view file_name, std::string_view sha256) {
    std::string slug;
    detail::Chars chars(stem_of(file_name));
    for (char32_t c = 0; chars.next(c);) {
        if (c >= 'A' && c <= 'Z')
            slug += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += static_cast<char>(c);
        else
            slug += '-';
    }
    // A slug of dashes alone becomes empty, which leads to the shorter forms at the end. For
    // `--ab-` the first kept index is 2 and the last is 3, so two characters remain.
    const std::size_t first = slug.find_first_not_of('-');
    slug = first == std::string::npos ? std::string()
                                      : slug.substr(first, slug.find_last_not_of('-') - first + 1);
    // The slug holds only ASCII here, so cutting it by bytes cannot split a character.
    if (slug.size() > kSlugChars) slug.resize(kSlugChars);
    detail::Chars digest_chars(sha256);
    char32_t c = 0;
    // The empty body just advances the decoder, so that pos() becomes the byte length of the first
    // eight characters and the prefix ends between two characters. A shorter digest is taken
    // whole.
    for (std::size_t n = 0; n < kShortDigest && digest_chars.next(c); ++n) {
    }
    const std::string_view digest = sha256.substr(0, digest_chars.pos());
    if (!slug.empty() && !digest.empty()) return fmt::format("custom-{}-{}", slug, digest);
    if (!slug.empty()) return "custom-" + slug;
    if (!digest.empty()) return fmt::format("custom-{}", digest);
    return "custom";
}

std::string display_name(std::string_view file_name) {
    const std::string_view stem = stem_of(file_name);
    std::string kept;
    std::size_t count = 0;
    detail::Chars chars(stem);
    // `from` is the byte where the current character starts. The increment also runs after
    // `continue`, so a control character's bytes are stepped over, and it does not count towards
    // the 60.
    for (std::size_t from = 0; count < kNameChars; from = chars.pos()) {
        char32_t c = 0;
        if (!chars.next(c)) break;
        if (detail::is_control(c)) continue;
        kept.append(stem.substr(from, chars.pos() - from));
        ++count;
    }
    const std::string_view name = base::trim(kept);
    if (name.empty()) return "Custom face model";
    return fmt::format("{} (your model)", name);
}

Inspection suggest_with(const onnx::OnnxInfo& probe, std::string_view sha256, std::uint64_t size,
                        std::string_view file_name, std::span<const ModelManifest> catalogued) {
    if (auto m = known::lookup(sha256)) return Known{std::move(*m)};
    for (const ModelManifest& m : catalogued)
        if (m.sha256 && *m.sha256 == sha256) return Known{m};
    if (probe.inputs.size() != 1)
        return Unsupported{fmt::format("the model has {} inputs; face models here take one image input",
                                       probe.inputs.size())};
    const onnx::TensorInfo& in = probe.inputs.front();
    // The rank test must stay ahead of dims[1], since it stops a shorter shape from being indexed.
    // A symbolic channel count holds no value, compares unequal to 3 and is refused.
    if (in.elem_type != kFloat || in.dims.size() != kImageRank || in.dims[1].value != kChannels)
        return Unsupported{std::string(kBadInput)};
    // Height comes before width: [1, 3, 128, symbolic] gives a height of 128 and a width of 112.
    const auto height = side(in.dims[2]);
    const auto width = side(in.dims[3]);
    if (!height || !width) return Unsupported{std::string(kBadInput)};
    if (probe.outputs.size() != 1)
        return Unsupported{
            "it has several outputs, like a face detector; only models that give one vector per face are "
            "supported "
            "for now"};
    const onnx::TensorInfo& out = probe.outputs.front();
    if (out.elem_type != kFloat || out.dims.size() != kVectorRank)
        return Unsupported{"its output is not one vector per face (shape [batch, dimension])"};
    const auto& dim = out.dims[1].value;
    // The range check also makes the narrowing to 32 bits below lossless.
    if (!dim || *dim < kMinDim || *dim > kMaxDim)
        return Unsupported{"its output size is not a fixed number between 8 and 4096"};
    const auto d = static_cast<std::uint32_t>(*dim);
    std::vector<std::string> assumptions{
        fmt::format("Faces are aligned crops of {} × {} pixels.", *width, *height),
        "Pixels are RGB, normalised as (x − 127.5) / 127.5: the usual ArcFace convention, which InsightFace "
        "models "
        "use.",
        fmt::format(
            "Each face becomes a vector of {} numbers; two faces match when their cosine similarity is high.",
            d),
    };
    return Draft{draft_manifest(sha256, size, file_name, *width, *height, d), std::move(assumptions)};
}

}  // namespace vm::faces::suggest
