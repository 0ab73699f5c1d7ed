/*
 * Turns chosen photos and export options into tasks that can run later, away from the session. The
 * batch path checks the watermark logo first, makes one guard that its photos share, then prepares
 * the photos in order and gives up at the first one that fails. Preparing reads what it needs from
 * the session and packs it into a `run` closure, which captures no session reference. Original and
 * DNG exports get a closure over the source file; other formats get a render job whose picture is
 * encoded when the closure is called.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <engine/export/budget.hpp>
#include <engine/export/copy_work.hpp>
#include <engine/export/dng_work.hpp>
#include <engine/export/metadata.hpp>
#include <engine/export/metadata_fit.hpp>
#include <engine/export/prepare.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/write.hpp>
#include <formats/export/encode.hpp>
#include <formats/export/names.hpp>
#include <formats/export/watermark.hpp>
#include <pipeline/plan.hpp>
#include <preview/job.hpp>
#include <preview/memory.hpp>

#include "session/work_state.hpp"

namespace vm::engine::exports {

using formats::exports::encode_deep;
using formats::exports::encode_with_metadata;
using formats::exports::ExportFormat;
using formats::exports::ExportOptions;
using formats::exports::file_name_for;
using formats::exports::output_size;
using formats::exports::render_depth;
using formats::exports::render_space;
using formats::exports::RenderDepth;

namespace {

// What the render job is asked for: 0 8-bit only, 1 16-bit samples, 2 float samples as well.
std::uint8_t job_depth(RenderDepth depth) {
    constexpr std::uint8_t kU16 = 1;
    constexpr std::uint8_t kF32 = 2;
    switch (depth) {
        case RenderDepth::U8:
            return 0;
        case RenderDepth::U16:
            return kU16;
        case RenderDepth::F32:
            return kF32;
    }
    // Reached only by a value outside the enumerators, which then counts as 8-bit.
    return 0;
}

// Whether the options ask for the deep picture: PNG at 16 or 32 bits, TIFF at anything but 8, AVIF at
// 10 bits or more.
bool wants_deep(const ExportOptions& options) {
    constexpr std::uint8_t kTen = 10;
    constexpr std::uint8_t kSixteen = 16;
    const auto depth = options.bit_depth;
    switch (options.format) {
        case ExportFormat::Png:
            return depth && *depth >= kSixteen;
        case ExportFormat::Tiff:
            // An absent depth counts as deep here, while for PNG and AVIF it means the plain
            // picture. TIFF with no depth or with 16 is deep, TIFF with 8 is not.
            return !depth || *depth != 8;
        case ExportFormat::Avif:
            return depth && *depth >= kTen;
        default:
            return false;
    }
}

// What a render closure owns until it is called. The job is moved out to run and the metadata may
// lose fields while a JPEG is fitted, so one RenderWork serves one export.
struct RenderWork {
    preview::RenderJob job;
    std::optional<meta::Metadata> metadata;
    ExportOptions options;
};

// Renders, then encodes. An error of the render or of the encoder is returned as it came, without
// the file name.
base::expected<Exported, std::string> run_render(RenderWork work, const std::string& file_name) {
    preview::RenderResult result = std::move(work.job).run();
    if (!result.outcome) return base::unexpected(std::move(result.outcome.error()));
    const pipeline::Rendered& rendered = *result.outcome;
    std::vector<std::string> left_out;
    // The fields are dropped from the metadata in place before the encoder reads it, and their
    // names travel with the result so that the caller can report them. Other formats keep their
    // metadata whole.
    if (work.options.format == ExportFormat::Jpeg && work.metadata)
        left_out = fit_jpeg_segments(*work.metadata);
    const meta::Metadata* md = work.metadata ? &*work.metadata : nullptr;
    // Both sides must agree: the options have to ask for depth and the render has to have
    // delivered it. A 16-bit PNG whose render brought no deep picture is encoded from the plain
    // image instead of failing.
    const bool deep = rendered.deep && wants_deep(work.options);
    auto bytes = deep ? encode_deep(*rendered.deep, work.options, md)
                      : encode_with_metadata(rendered.image, work.options, md);
    if (!bytes) return base::unexpected(std::move(bytes.error()));
    Exported out;
    out.file_name = file_name;
    out.bytes = std::move(*bytes);
    // The size is read from the same picture that was encoded.
    out.width = deep ? rendered.deep->width : rendered.image.width;
    out.height = deep ? rendered.deep->height : rendered.image.height;
    out.metadata_left_out = std::move(left_out);
    return out;
}

// Nothing when the options hold no logo or the logo can be used; else "watermark: can't read {path}:
// {why}" (a missing file, one that is not a picture, one cut short, too large, a folder, a FIFO), so that
// the batch is refused before anything is rendered instead of leaving without its mark. The decoded logo
// stays in the logo cache for the drawing.
base::expected<void, std::string> usable_logo(const ExportOptions& options) {
    if (!options.watermark) return {};
    const std::string_view path = base::trim(options.watermark->image);
    // A path of nothing but blanks counts as no logo, so the export goes on unmarked.
    if (path.empty()) return {};
    if (auto logo = formats::exports::watermark_logo(path); !logo)
        return base::unexpected(fmt::format("watermark: can't read {}", logo.error()));
    return {};
}

}  // namespace

// Must be called while the session is at hand, since catalog, sidecar and work state are read
// here. The sequence number goes into the file name, and the guard is kept in the prepared export
// for whoever runs it.
base::expected<PreparedExport, std::string> prepare_guarded(Session& session, catalog::PhotoId id,
                                                            const ExportOptions& options,
                                                            std::uint64_t sequence,
                                                            std::shared_ptr<const OriginalGuard> guard) {
    const std::shared_ptr<const catalog::Photo> photo = session.catalog().photo(id);
    if (!photo) return base::unexpected<std::string>("no such photo");
    PreparedExport prepared;
    prepared.file_name = file_name_for(options, *photo, sequence);
    prepared.guard = std::move(guard);
    prepared.photo = id;
    // These two formats start from the photo's own file, so no render job is made, and they return
    // before a memory estimate is set.
    if (options.format == ExportFormat::Original || options.format == ExportFormat::Dng) {
        const std::string* path = photo->source.path();
        if (path == nullptr)
            return base::unexpected(fmt::format(
                "{} is a generated demo photo: it has no original file to export", photo->file_name));
        // The sidecar packet is built now, so later edits to the photo don't reach this export.
        // The closures share the one constant copy instead of duplicating the packet.
        auto work = std::make_shared<const CopyWork>(
            CopyWork{*path, sidecar::sidecar_packet(*photo, session.catalog()), photo->file_name,
                     photo->width, photo->height, WorkState{session}.read_file()});
        if (options.format == ExportFormat::Original) {
            prepared.run = [work, name = prepared.file_name] { return run_copy(*work, name); };
        } else {
            prepared.run = [work, name = prepared.file_name, compression = options.dng_compression] {
                return run_dng(*work, compression, name);
            };
        }
        return prepared;
    }
    const develop::DevelopSettings settings = photo->develop ? *photo->develop : develop::DevelopSettings{};
    // A recorded width or height of 0 is raised to 1, so that the size computation gets no empty
    // picture: 0 x 3000 goes in as 1 x 3000.
    const auto [w, h] = pipeline::native_output_size(std::max<std::uint64_t>(photo->width, 1),
                                                     std::max<std::uint64_t>(photo->height, 1), settings);
    const auto [width, height] = output_size(options.resize, w, h);
    // The same value goes to the render job, the memory estimate and the budget check below, which
    // keeps the three in agreement about the sample size.
    const std::uint8_t depth = job_depth(render_depth(options.format, options.bit_depth));
    auto job =
        session.export_job(id, width, height, render_space(options.format, options.color_space), depth);
    if (!job) return base::unexpected(std::move(job.error()));
    auto work =
        std::make_shared<RenderWork>(RenderWork{std::move(*job), export_metadata(*photo, options), options});
    // Counts the photo at its full recorded size as well as the output, so a small export of a
    // large photo still has a large estimate.
    prepared.bytes =
        preview::memory::photo_work_bytes(photo->width, photo->height, render_bytes(width, height, depth));
    prepared.run = [work, name = prepared.file_name, photo_name = photo->file_name, out_w = width,
                    out_h = height, depth]() -> base::expected<Exported, std::string> {
        // Held to the memory budget before anything is rendered.
        if (auto fits = fits_budget(photo_name, out_w, out_h, depth); !fits)
            return base::unexpected(std::move(fits.error()));
        // The lambda is not mutable, but the work behind the shared pointer is, so it can be moved
        // out. That leaves it empty: this closure can be called once, and its copies share the
        // same work.
        return run_render(std::move(*work), name);
    };
    return prepared;
}

// All or nothing: an unusable logo, an unknown photo or a refused job returns the error and drops
// the exports prepared so far.
base::expected<std::vector<PreparedExport>, std::string> prepare_batch(Session& session,
                                                                       std::span<const catalog::PhotoId> ids,
                                                                       const ExportOptions& options) {
    if (auto logo = usable_logo(options); !logo) return base::unexpected(std::move(logo.error()));
    // Built from the catalog once and shared, rather than once per photo.
    auto guard = std::make_shared<const OriginalGuard>(session.catalog());
    std::vector<PreparedExport> prepared;
    prepared.reserve(ids.size());
    std::uint64_t sequence = 0;
    for (const catalog::PhotoId id : ids) {
        // Incremented before use, so numbering starts at 1 and follows the order of the ids: three
        // photos get 1, 2 and 3.
        auto one = prepare_guarded(session, id, options, ++sequence, guard);
        if (!one) return base::unexpected(std::move(one.error()));
        prepared.push_back(std::move(*one));
    }
    return prepared;
}

// Prepares and runs the batch in one blocking call. An error here means that the batch as a whole
// was refused; what happened to single photos is in the results. The progress callback returns
// true each time, so it doesn't ask the batch to stop.
base::expected<std::vector<PhotoResult>, std::string> export_batch(
    Session& session, std::span<const catalog::PhotoId> ids, const ExportOptions& options,
    const Destination& destination, const FileWriter& writer, const Exists& exists) {
    auto prepared = prepare_batch(session, ids, options);
    if (!prepared) return base::unexpected(std::move(prepared.error()));
    return run_batch(std::move(*prepared), options, destination, writer, exists, true,
                     [](std::size_t, const std::string&) { return true; });
}

}  // namespace vm::engine::exports
