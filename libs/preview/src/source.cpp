/*
 * Turns a source reference into a decoded picture, whichever kind it is: held in memory, painted
 * as a demo, stored as a smart preview, or an original file. For a file, first_attempt decodes the
 * original alone or together with its denoised picture, and load_source may then fall back to the
 * file's smart preview. Failures come back as text meant for display.
 */
#include <fmt/format.h>

#include <preview/smart_preview.hpp>
#include <preview/source.hpp>
#include <preview/twin.hpp>
#include <string_view>
#include <utility>

namespace vm::preview {

namespace {

using Loaded = base::expected<DecodedSource, std::string>;

constexpr std::string_view kUnreadableTwin =
    "the cached AI Denoise picture could not be read; clear the denoise cache and retry";

Loaded no_decoder(const SourceRef::File& f) {
    return base::unexpected<std::string>(fmt::format("no decoder available for {}", f.path));
}

Loaded decode_original(const SourceRef::File& f) {
    // Both the pointer and the function it points to can be empty, and calling an empty
    // std::function would throw.
    if (!f.loader || !*f.loader) return no_decoder(f);
    auto loaded = (*f.loader)(f.path, f.limit);
    if (!loaded) return base::unexpected<std::string>(std::move(loaded.error()));
    return decoded_source(std::move(*loaded));
}

Loaded decode_pair(const SourceRef::File& f, const SourceRef::Denoise& denoise) {
    if (!denoise.loader || !*denoise.loader) return no_decoder(f);
    auto loaded = (*denoise.loader)(f.path, f.limit, denoise.spec);
    if (!loaded) return base::unexpected<std::string>(std::move(loaded.error()));
    // With a check set, decode_pair is reached after the check said the denoised picture is ready,
    // so its absence is an error and not a reason to show the plain original.
    if (!loaded->denoised && denoise.spec.check)
        return base::unexpected<std::string>(std::string(kUnreadableTwin));
    // Taken out before loaded is moved away, because decoded_source carries over just the picture,
    // info and finite.
    auto denoised = std::exchange(loaded->denoised, std::nullopt);
    DecodedSource out = decoded_source(std::move(*loaded));
    if (denoised)
        out.twin =
            std::make_shared<Twin>(std::make_shared<const raster::Image<raster::RgbF>>(std::move(*denoised)));
    return out;
}

// The original alone, or with its denoised picture: a readiness check is asked first, and its "no" decodes
// the original alone.
Loaded first_attempt(const SourceRef::File& f) {
    if (!f.denoise) return decode_original(f);
    if (const auto& check = f.denoise->spec.check; check && *check) {
        auto ready = (*check)();
        if (!ready) return base::unexpected<std::string>(std::move(ready.error()));
        if (!*ready) return decode_original(f);
    }
    return decode_pair(f, *f.denoise);
}

}  // namespace

DecodedSource decoded_source(files::Loaded loaded) {
    DecodedSource out;
    out.image = std::make_shared<const raster::Image<raster::RgbF>>(std::move(loaded.picture));
    out.info = std::move(loaded.info);
    out.finite = loaded.finite;
    return out;
}

base::expected<DecodedSource, std::string> load_source(const SourceRef& ref) {
    if (const auto* m = std::get_if<SourceRef::Memory>(&ref.value)) return m->source;
    if (const auto* d = std::get_if<SourceRef::Demo>(&ref.value)) {
        if (!d->painter || !*d->painter)
            return base::unexpected<std::string>(
                fmt::format("no decoder available for demo:{}", d->scene->id));
        return DecodedSource{std::nullopt, (*d->painter)(*d->scene, d->size), std::nullopt};
    }
    if (const auto* s = std::get_if<SourceRef::Smart>(&ref.value)) return smart::load(s->path);
    const auto& f = std::get<SourceRef::File>(ref.value);
    auto first = first_attempt(f);
    const bool checked = f.denoise && f.denoise->spec.check;
    // A failed decode falls back to the smart preview if one is named and valid. With a readiness
    // check set, the first error is returned instead, so the message about the denoised picture
    // isn't hidden behind a fallback. If the fallback fails too, both errors are joined in one
    // text.
    if (first || !f.smart || checked || !smart::is_valid(*f.smart)) return first;
    auto fallback = smart::load(*f.smart);
    if (fallback) return fallback;
    return base::unexpected<std::string>(
        fmt::format("{}; smart preview: {}", first.error(), fallback.error()));
}

}  // namespace vm::preview
