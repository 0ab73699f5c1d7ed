#pragma once
// The records that describe a denoise model (its manifest) and a denoised picture (its file header).
// Their JSON form lives in records_json.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vm::denoise_core {

namespace licence {

enum class Commercial { Yes, No, Unknown };

struct Licence {
    std::string name;
    Commercial commercial = Commercial::Unknown;
    std::optional<std::string> url;
    std::string notice;

    friend bool operator==(const Licence&, const Licence&) = default;
};

}  // namespace licence

// What the network maps: the raw Bayer mosaic to RGB.
enum class Domain { BayerToRgb };

namespace gain {
// The output is taken as it comes.
struct None {
    friend bool operator==(const None&, const None&) = default;
};
// Each tile's channel means are matched to its input, the ratio held near `nominal`.
struct MatchMean {
    float nominal = 1.0f;
    float max_deviation = 0.0f;
    friend bool operator==(const MatchMean&, const MatchMean&) = default;
};
}  // namespace gain
using Gain = std::variant<gain::None, gain::MatchMean>;

struct DenoiserManifest {
    std::string id;
    std::string name;
    std::string version;
    licence::Licence licence;
    std::optional<std::string> source;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size_bytes;
    std::string provenance;
    Domain domain = Domain::BayerToRgb;
    std::uint32_t tile = 0;
    std::uint32_t overlap = 0;
    Gain gain;

    friend bool operator==(const DenoiserManifest&, const DenoiserManifest&) = default;
};

namespace product {

struct Header {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t strip = 0;
    std::string key;

    friend bool operator==(const Header&, const Header&) = default;
};

}  // namespace product

}  // namespace vm::denoise_core
