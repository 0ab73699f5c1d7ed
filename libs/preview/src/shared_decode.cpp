#include <preview/shared_decode.hpp>
#include <vector>

namespace vm::preview {

namespace {

// The file reference of a job that may share its file's decode, or null. A job with a cache slot is
// looked up there once: a hit leaves it out (it loads nothing), a miss is marked so that its run does not
// look again.
const SourceRef::File* shareable(RenderJob& job) {
    const auto* f = std::get_if<SourceRef::File>(&job.source_ref.value);
    if (!f || f->denoise || !f->sizes_loader || !*f->sizes_loader || job.cancelled()) return nullptr;
    if (job.cache) {
        if (job.cache->cache->get_at(job.generation, job.cache->key)) return nullptr;
        job.cache_missed = true;
    }
    return f;
}

}  // namespace

void share_decode(std::span<RenderJob> jobs) {
    const SourceRef::File* first = nullptr;
    std::vector<RenderJob*> sharing;
    std::vector<std::uint64_t> limits;
    for (RenderJob& job : jobs) {
        const SourceRef::File* f = shareable(job);
        if (!f || (first && (f->path != first->path || f->sizes_loader != first->sizes_loader))) continue;
        if (!first) first = f;
        sharing.push_back(&job);
        limits.push_back(f->limit);
    }
    if (sharing.size() < 2) return;
    const std::shared_ptr<const SizesLoader> loader = first->sizes_loader;
    const std::string path = first->path;
    std::vector<files::LoadResult> loaded = (*loader)(path, limits);
    for (std::size_t i = 0; i < sharing.size() && i < loaded.size(); ++i)
        if (loaded[i])
            sharing[i]->source_ref = SourceRef{SourceRef::Memory{decoded_source(std::move(*loaded[i]))}};
}

}  // namespace vm::preview
