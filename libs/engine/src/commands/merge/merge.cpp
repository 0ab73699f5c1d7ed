// The merge area's table and the shared body of its three commands.

#include <fmt/format.h>

#include <catalog/safe_file.hpp>
#include <codecs/encode.hpp>
#include <engine/commands/merge/merge.hpp>
#include <engine/merge/merge_job.hpp>
#include <engine/merge/merge_run.hpp>
#include <engine/session/session.hpp>
#include <filesystem>

namespace vm::engine::cmd::merge {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinLibraryPhotos = 2;

CommandResult hdr(Session& s, const json::Value& params) {
    return run(s, "merge.hdr", params);
}
CommandResult panorama(Session& s, const json::Value& params) {
    return run(s, "merge.panorama", params);
}
CommandResult hdr_panorama(Session& s, const json::Value& params) {
    return run(s, "merge.hdrPanorama", params);
}

// Writes the preview as PNG at `path`: refused over an original or a sidecar of the library and inside
// the open library's own folder; parent folders are made; the file is replaced atomically.
Expected<void> write_preview(const Session& s, std::string_view name, const std::string& path,
                             const raster::Image<raster::Rgba8>& image) {
    auto png = codecs::encode_png(codecs::EncodeImage::rgba8(image), codecs::EncodeMeta{});
    if (!png) return base::unexpected(bad(name, png.error().text()));
    if (auto ok = s.check_write_target(path); !ok) return base::unexpected(bad(name, ok.error()));
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) return base::unexpected(bad(name, fmt::format("{}: {}", parent.string(), ec.message())));
    const auto st = catalog::safe_file::write_atomic_nosync(
        path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!st) return base::unexpected(bad(name, st.error().message));
    return {};
}

}  // namespace

std::vector<CommandSpec> specs() {
    return {
        {.name = "merge.hdr",
         .title = "HDR Merge",
         .params = "{ids?, align=true, deghost=none|low|medium|high, autoSettings=true, stack=false, "
                   "preview=false, showOverlay=false, previewPath?}",
         .available = &can_merge,
         .run = &hdr},
        {.name = "merge.panorama",
         .title = "Panorama Merge",
         .params = "{ids?, projection=auto|spherical|cylindrical|perspective, boundaryWarp=0..100, "
                   "autoCrop=false, fillEdges=false, autoSettings=true, stack=false, maxMegapixels=40, "
                   "preview=false, previewPath?}",
         .available = &can_merge,
         .run = &panorama},
        {.name = "merge.hdrPanorama",
         .title = "HDR Panorama Merge",
         .params = "{ids?, bracket=0 (auto from EXIF), align, deghost, projection, boundaryWarp, autoCrop, "
                   "fillEdges, autoSettings, stack, preview, previewPath?}",
         .available = &can_merge,
         .run = &hdr_panorama},
    };
}

Availability can_merge(const Session& session) {
    if (session.catalog().photos.size() < kMinLibraryPhotos)
        return std::string("the library has fewer than 2 photos");
    return std::nullopt;
}

CommandResult run(Session& s, std::string_view name, const json::Value& params) {
    std::vector<catalog::PhotoId> targets = s.targets(params);
    const json::Value* preview_param = params.find("preview");
    const bool preview = preview_param != nullptr && preview_param->is_bool() && preview_param->as_bool();
    const std::optional<std::string> path = str_param(params, "previewPath");
    // A preview file that could not be written is refused before anything is merged.
    if (preview && path)
        if (auto ok = s.check_write_target(*path); !ok) return base::unexpected(bad(name, ok.error()));
    auto planned = engine::merge::MergeRun::plan(s, name, params, targets, preview);
    if (!planned) return base::unexpected(planned.error());
    auto result = planned->run_on_this_thread();
    if (!preview) {
        if (!result) return base::unexpected(EngineError::message(result.error()));
        return planned->finish(s, std::move(*result));
    }
    if (!result) return base::unexpected(bad(name, result.error()));
    json::Value report = result->info.is_object() ? std::move(result->info) : json::Value(json::Object{});
    if (path && result->preview) {
        if (auto w = write_preview(s, name, *path, *result->preview); !w) return base::unexpected(w.error());
        report.set("previewPath", json::Value(*path));
    }
    if (result->preview) {
        json::Array size;
        size.emplace_back(result->preview->width);
        size.emplace_back(result->preview->height);
        report.set("previewSize", json::Value(std::move(size)));
    }
    return report;
}

}  // namespace vm::engine::cmd::merge
