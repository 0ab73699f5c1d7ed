// The thumbnail job of an import candidate: a photo record made up for the file (its id the complement
// of the candidate's index, so that it never meets a catalog id), rendered at its import settings from
// the file itself and kept in the preview cache under the file's path, size and the thumbnail's edge.
#include <algorithm>
#include <array>
#include <engine/import/scan.hpp>
#include <engine/render/render_jobs.hpp>
#include <engine/session/session.hpp>
#include <preview/hash.hpp>
#include <preview/media_cache.hpp>
#include <preview/render_keys.hpp>
#include <string_view>

namespace vm::engine {

namespace {

// The long edges a candidate's thumbnail is drawn at, and the edge its source is decoded to.
constexpr std::uint64_t kMinCandidateEdge = 64;
constexpr std::uint64_t kMaxCandidateEdge = 512;
constexpr std::uint64_t kCandidateSourceEdge = 512;

// The value's eight bytes, least significant first.
std::array<std::uint8_t, sizeof(std::uint64_t)> le_bytes(std::uint64_t value) {
    std::array<std::uint8_t, sizeof(std::uint64_t)> out{};
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(value & 0xFFU);
        value >>= 8U;
    }
    return out;
}

}  // namespace

std::optional<preview::QuickJob> Session::candidate_thumb_job(const import::ImportCandidate& candidate,
                                                              std::uint64_t edge, std::uint64_t index) {
    if (candidate.error) return std::nullopt;
    catalog::Photo photo = catalog::Photo::make(
        catalog::PhotoId(~index), catalog::Source::file(candidate.path), candidate.name, candidate.format,
        std::max<std::uint32_t>(candidate.width, 1), std::max<std::uint32_t>(candidate.height, 1), clock_());
    photo.kind = candidate.kind;
    if (const preview::ProbeInfo* held = imports_.scanned_probe(candidate.path)) {
        photo.as_shot_wb = held->as_shot_wb;
        photo.embedded_lens = held->embedded_lens;
        photo.preview_only = held->preview_only;
    }

    const std::uint64_t clamped = std::clamp(edge, kMinCandidateEdge, kMaxCandidateEdge);
    const preview::Hash128 key = preview::Hasher128()
                                     .update(candidate.path)
                                     .update(le_bytes(candidate.file_size))
                                     .update(le_bytes(clamped))
                                     .finish();
    preview::MediaCache& m = media();
    preview::RenderJob job;
    job.photo = photo.id;
    job.source_ref = m.origin_ref(photo.source, kCandidateSourceEdge);
    job.tier = preview::keys::tier_for_edge(kCandidateSourceEdge);
    job.cache = preview::CacheSlot{m.previews(), key};
    job.generation = m.previews()->generation();
    job.facts = catalog_facts(&photo);
    job.origin = photo.source;
    job.settings = std::make_shared<const develop::DevelopSettings>(photo.import_defaults());
    job.options.max_width = clamped;
    job.options.max_height = clamped;
    job.options.uncapped_base = true;
    job.options.apply_crop = true;
    job.key = key.lo ^ key.hi;

    preview::QuickJob quick;
    quick.photo = photo.id;
    quick.candidates.push_back(*job.cache);
    quick.key = job.key;
    quick.fallback = std::move(job);
    return quick;
}

}  // namespace vm::engine
