#include <preview/decoded_source.hpp>
#include <preview/source_facts.hpp>

namespace vm::preview {

namespace {
constexpr std::size_t kSourceOverhead = 640;
constexpr std::size_t kBytesPerPixel = 12;
}  // namespace

std::size_t DecodedSource::bytes() const {
    std::size_t total = kSourceOverhead;
    if (info && info->mattes)
        for (const auto& [kind, picture] : info->mattes->items) total += picture.pixels.size();
    if (image) total += kBytesPerPixel * static_cast<std::size_t>(image->width * image->height);
    return total;
}

SharedRgbF DecodedSource::image_for(float) const {
    return image;
}

pipeline::SourceInfo DecodedSource::info_or(pipeline::SourceInfo fallback) const {
    if (info) return *info;
    if (tone) fallback.camera_tone = tone;
    return fallback;
}

}  // namespace vm::preview
