/*
 * Sets up the process's media cache on first use and points it at the folders of the library that
 * is open. cache() builds the object and its hooks; attach() goes through it and records the
 * library's number, and resize() then acts for that library alone.
 */
#include <engine/availability/availability.hpp>
#include <engine/render/demo.hpp>
#include <engine/render/media_state.hpp>
#include <gpu/gpu_render.hpp>
#include <mutex>
#include <preview/job.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <string_view>

namespace vm::engine {

namespace {

// Every job tries the GPU first; the renderer is installed once per process.
void install_gpu_render() {
    static std::once_flag once;
    std::call_once(once, [] {
        preview::jobs::set_gpu_render(
            [](const preview::SharedRgbF& picture, const pipeline::SourceInfo& facts,
               const develop::DevelopSettings& settings, const pipeline::RenderOptions& options,
               pipeline::StageCache* stages) {
                return gpu::render_photo(picture, facts, settings, options, stages);
            });
    });
}

}  // namespace

preview::MediaCache& MediaState::cache() {
    if (!cache_) {
        install_gpu_render();
        cache_ = std::make_shared<preview::MediaCache>();
        cache_->set_scene_painter(&demo::scene_pixels);
        cache_->set_availability([](std::string_view path) { return originals::checker().exists(path); });
    }
    return *cache_;
}

// The folders come as a callback, so they are worked out just when the library has changed.
// Decoded pictures are stored by photo id, so the former library's are cleared: an equal id would
// otherwise show its picture.
void MediaState::attach(std::uint64_t library, const std::function<MediaFolders()>& folders) {
    preview::MediaCache& media = cache();
    if (attached_to(library)) return;
    library_ = library;
    const MediaFolders given = folders();
    media.set_smart_dir(given.smart_previews);
    media.denoise().clear();
    media.clear_sources();
    media.attach_disk_cache(given.thumbs, given.thumb_bytes, given.hold);
}

// cache_ is used unchecked because attach() creates it before recording a library.
void MediaState::resize(std::uint64_t library, const MediaFolders& folders) {
    if (!attached_to(library)) return;
    cache_->set_disk_cache_bytes(folders.thumbs, folders.thumb_bytes, folders.hold);
}

void MediaState::wait_for_writes() {
    if (cache_) cache_->previews()->wait_for_writes();
}

}  // namespace vm::engine
