#pragma once
// The session's media cache with the library whose folders it has. The cache is made on first use; it takes
// a library's smart-preview folder and thumbnail disk tier once per library load (a generation of
// next_library_gen()), and a new size of that disk tier reaches it only while it has that load's folders.

#include <catalog/lock.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace vm::preview {
class MediaCache;
}  // namespace vm::preview

namespace vm::engine {

// What a library on disk gives the media cache: its smart-preview folder and its thumbnail disk tier.
struct MediaFolders {
    std::filesystem::path smart_previews;
    std::filesystem::path thumbs;
    std::uint64_t thumb_bytes = 0;
    catalog::FolderHold hold;
};

class MediaState {
  public:
    // The media cache, made on first use: it paints the demo photos, asks the originals' availability and
    // has every job try the GPU first.
    preview::MediaCache& cache();
    // Makes the cache (on first use) and, unless it has the folders of library load `library` already,
    // gives it those `folders` returns: they replace the previous library's, whose decoded sources and
    // denoised pictures go. `folders` is asked only then.
    void attach(std::uint64_t library, const std::function<MediaFolders()>& folders);
    // Gives the thumbnail disk tier of the cache the size in `folders` when the cache has the folders of
    // library load `library`; else nothing: the cache takes the size when it attaches that library.
    void resize(std::uint64_t library, const MediaFolders& folders);
    // Waits for the preview files still queued to be written (none without a cache).
    void wait_for_writes();

  private:
    bool attached_to(std::uint64_t library) const { return cache_ && library_ == library; }

    std::shared_ptr<preview::MediaCache> cache_;
    // The library load whose folders the cache has; none before the first.
    std::optional<std::uint64_t> library_;
};

}  // namespace vm::engine
