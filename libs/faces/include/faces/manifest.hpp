#pragma once
// The face-model manifest ("face-model.json"): what a detector or recognition model is, its licence,
// which exact file it is, how a picture is prepared for it and what it produces. Reading (limits
// before parsing), the ordered checks of `validate`, the pretty writer and the error texts.
//
// The JSON form is read by the project's JSON layer: a record may also be given as an array of its
// values in key order and an enumeration value as a one-key object with a null value, as every
// record of the layer may; the writer produces only the object form.
#include <array>
#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vm::faces {

enum class Role : std::uint8_t { Detector, Embedder };
enum class Commercial : std::uint8_t { Yes, No, Unknown };
enum class Colour : std::uint8_t { Rgb, Bgr };
enum class Resize : std::uint8_t { Stretch, Letterbox };

inline constexpr float kDefaultNormalise = 127.5F;
inline constexpr std::uint32_t kDefaultInputSide = 112;

struct Licence {
    std::string name;
    Commercial commercial = Commercial::Unknown;
    std::optional<std::string> url;
    std::string notice;
    bool operator==(const Licence&) const = default;
};

struct InputSpec {
    std::uint32_t width = kDefaultInputSide;
    std::uint32_t height = kDefaultInputSide;
    Colour colour = Colour::Rgb;
    std::array<float, 3> mean{kDefaultNormalise, kDefaultNormalise, kDefaultNormalise};
    std::array<float, 3> std{kDefaultNormalise, kDefaultNormalise, kDefaultNormalise};
    Resize resize = Resize::Stretch;
    bool operator==(const InputSpec&) const = default;
};

// The two kinds of output: an embedding of `dim` values, or raw detector outputs for a named decoder.
struct EmbeddingOutput {
    std::uint32_t dim = 0;
    bool operator==(const EmbeddingOutput&) const = default;
};
struct DetectorOutput {
    std::string decoder;
    bool operator==(const DetectorOutput&) const = default;
};

// What a model produces.
struct OutputSpec {
    using Embedding = EmbeddingOutput;
    using Detector = DetectorOutput;
    std::variant<Embedding, Detector> value;
    bool operator==(const OutputSpec&) const = default;
};

struct Thresholds {
    std::optional<float> match_cosine;
    std::optional<float> score;
    std::optional<float> nms_iou;
    bool operator==(const Thresholds&) const = default;
};

struct ModelManifest {
    std::string id;
    std::string name;
    std::string version;
    Role role = Role::Embedder;
    Licence licence;
    std::optional<std::string> source;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size_bytes;
    std::string provenance;
    InputSpec input;
    OutputSpec output;
    Thresholds thresholds;
    std::optional<float> speed;
    bool operator==(const ModelManifest&) const = default;
};

struct ManifestError {
    enum class Kind : std::uint8_t {
        NotManifest,  // `message` is the JSON reader's message (with its position for files)
        Invalid,      // `field` broke a limit; `message` says which
        TooLarge,
    };
    Kind kind = Kind::NotManifest;
    std::string field;
    std::string message;

    // "not a face-model manifest: {}", "`{}` is not valid: {}" or "a manifest may be at most 65536 bytes".
    std::string text() const;
    bool operator==(const ManifestError&) const = default;
};

namespace manifest {

inline constexpr std::size_t kMaxBytes = 65536;
inline constexpr std::uint64_t kMaxModelBytes = 536870912;
inline constexpr std::size_t kMaxIdBytes = 64;

template <class T>
using Result = vm::expected<T, ManifestError>;
using Check = Result<void>;

// Reads and validates one manifest file's bytes; more than 65,536 bytes are refused unread.
Result<ModelManifest> parse(std::string_view bytes);
// The first limit the manifest breaks, in the fixed order of the checks.
Check validate(const ModelManifest& m);
// 1 to 64 bytes: a lowercase ASCII letter or digit, then also '-', '.' or '_'. Also the rule for
// face-model folder names.
bool valid_id(std::string_view id);
// "{n}× faster than a ResNet-100 model", "Same speed as …", "{n}× slower than …", or "" for a speed
// that is not a positive finite number.
std::string describe_speed(float speed);

// The checks `validate` is built from.
Check text(std::string_view field, std::string_view value, std::size_t min, std::size_t max);
Check url(std::string_view field, const std::optional<std::string>& value);
Check ratio(std::string_view field, std::optional<float> value, float low, float high);

// The pretty JSON of "face-model.json": declaration key order, two-space indent, no final newline.
std::string write(const ModelManifest& m);
// The licence as the model rows show it: "name", "commercial", "url" (string or null), "notice".
json::Value licence_value(const Licence& l);
json::Value commercial_value(Commercial c);

}  // namespace manifest

}  // namespace vm::faces
