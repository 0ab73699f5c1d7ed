#include <fmt/format.h>

#include <preview/smart_preview.hpp>
#include <preview/source.hpp>

namespace vm::preview {

namespace {

base::expected<DecodedSource, std::string> decode_original(const SourceRef::File& f) {
    if (!f.loader || !*f.loader)
        return base::unexpected<std::string>(fmt::format("no decoder available for {}", f.path));
    auto loaded = (*f.loader)(f.path, f.limit);
    if (!loaded) return base::unexpected<std::string>(std::move(loaded.error()));
    DecodedSource out;
    out.image = std::make_shared<const raster::Image<raster::RgbF>>(std::move(loaded->picture));
    out.info = std::move(loaded->info);
    return out;
}

}  // namespace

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
    auto first = decode_original(f);
    if (first || !f.smart || !smart::is_valid(*f.smart)) return first;
    auto fallback = smart::load(*f.smart);
    if (fallback) return fallback;
    return base::unexpected<std::string>(
        fmt::format("{}; smart preview: {}", first.error(), fallback.error()));
}

}  // namespace vm::preview
