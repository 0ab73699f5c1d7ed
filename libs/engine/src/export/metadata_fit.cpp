#include "engine/export/metadata_fit.hpp"

#include <array>
#include <cstddef>
#include <meta/exif_write.hpp>
#include <meta/xmp_write.hpp>
#include <optional>
#include <string_view>

namespace vm::engine::exports {

namespace {

// One JPEG segment's payload: the 16-bit length less its own two bytes.
constexpr std::size_t kSegmentPayload = 65533;
// The EXIF segment's "Exif" and two zero bytes, and room for the picture's own tags the encoder adds.
constexpr std::size_t kExifOverhead = 6 + 1024;
// The XMP segment's namespace identifier and its zero byte.
constexpr std::size_t kXmpOverhead = 29;

using TextField = std::optional<std::string> meta::Metadata::*;

struct Named {
    std::string_view name;
    TextField field;
};

constexpr std::array<Named, 16> kTexts{{
    {"title", &meta::Metadata::title},
    {"caption", &meta::Metadata::caption},
    {"altText", &meta::Metadata::alt_text},
    {"extendedDescription", &meta::Metadata::extended_description},
    {"creator", &meta::Metadata::creator},
    {"copyright", &meta::Metadata::copyright},
    {"usageTerms", &meta::Metadata::usage_terms},
    {"copyrightUrl", &meta::Metadata::copyright_url},
    {"location", &meta::Metadata::location},
    {"city", &meta::Metadata::city},
    {"state", &meta::Metadata::state},
    {"country", &meta::Metadata::country},
    {"camera", &meta::Metadata::model},
    {"make", &meta::Metadata::make},
    {"lens", &meta::Metadata::lens},
    {"software", &meta::Metadata::software},
}};
constexpr std::string_view kKeywords = "keywords";

bool fits(const meta::Metadata& md) {
    return meta::write_exif(md).size() + kExifOverhead <= kSegmentPayload &&
           meta::write_xmp(md, std::nullopt).size() + kXmpOverhead <= kSegmentPayload;
}

std::size_t keyword_bytes(const meta::Metadata& md) {
    std::size_t n = 0;
    for (const std::string& k : md.keywords) n += k.size();
    for (const std::string& k : md.hierarchical_keywords) n += k.size();
    return n;
}

}  // namespace

std::vector<std::string> fit_jpeg_segments(meta::Metadata& metadata) {
    std::vector<std::string> removed;
    while (!fits(metadata)) {
        // The largest field left; the keyword lists count as one.
        std::string_view name;
        std::size_t largest = keyword_bytes(metadata);
        if (largest > 0) name = kKeywords;
        const Named* text = nullptr;
        for (const Named& n : kTexts) {
            const std::optional<std::string>& value = metadata.*(n.field);
            if (value && value->size() > largest) {
                largest = value->size();
                text = &n;
            }
        }
        if (largest == 0) break;  // nothing left to remove: the encoder reports what still overflows
        if (text != nullptr) {
            (metadata.*(text->field)).reset();
            name = text->name;
        } else {
            metadata.keywords.clear();
            metadata.hierarchical_keywords.clear();
        }
        removed.emplace_back(name);
    }
    return removed;
}

}  // namespace vm::engine::exports
