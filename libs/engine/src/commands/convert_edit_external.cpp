// "photo.editExternal": the active photo rendered with its edits at full size as a 16-bit TIFF (Deflate,
// the colour space's ICC profile, the original's camera and exposure facts as XMP, 240 ppi) beside its
// original under the first free "{name}-Edit" name, added to the library, stacked on top of the
// original and selected.

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <codecs/encode.hpp>
#include <codecs/icc.hpp>
#include <engine/commands/convert.hpp>
#include <engine/export/batch.hpp>
#include <engine/export/names.hpp>
#include <engine/import/one_call.hpp>
#include <engine/read_capped.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <meta/extract.hpp>
#include <meta/xmp_write.hpp>
#include <preview/job.hpp>

namespace vm::engine::cmd::convert {

namespace {

namespace fs = std::filesystem;
using catalog::PhotoId;
using exports::ExportOptions;
using pipeline::OutputSpace;

constexpr std::string_view kCommand = "photo.editExternal";
constexpr std::string_view kEditNaming = "{name}-Edit";
constexpr std::uint16_t kEditPpi = 240;
constexpr std::uint8_t kEditBits = 16;
constexpr std::uint8_t kDeep16 = 1;  // the render's 16-bit integer output
constexpr std::uint8_t kRgb = 3;
// The original is read for its metadata up to this size.
constexpr std::uint64_t kMaxMetadataRead = std::uint64_t{1} << 30;
// The long edge asked of a render whose photo records no size.
constexpr std::uint64_t kUnknownEdge = 65'535;

// The words are matched with their case. A `colorSpace` that is missing, not a text or not one of
// these words falls through to Adobe RGB.
OutputSpace space_param(const json::Value& p) {
    auto word = str_param(p, "colorSpace");
    if (word == "srgb") return OutputSpace::Srgb;
    if (word == "displayP3") return OutputSpace::DisplayP3;
    if (word == "prophoto" || word == "proPhoto") return OutputSpace::ProPhoto;
    return OutputSpace::AdobeRgb;
}

// These steer the file's name and the batch. `render_tiff` does not read them: it sets 16 bits,
// Deflate and the ppi itself, so a change to one of those here has to be made there as well.
ExportOptions edit_options(OutputSpace space) {
    ExportOptions o;
    o.format = exports::ExportFormat::Tiff;
    o.bit_depth = kEditBits;
    o.tiff_compression = codecs::TiffCompression::Deflate;
    o.color_space = space;
    o.ppi = kEditPpi;
    o.naming = std::string(kEditNaming);
    o.start_number = 1;
    o.conflict = exports::Conflict::Unique;
    o.metadata = exports::MetadataPolicy::All;
    return o;
}

// The camera, exposure and descriptive facts of the original as an XMP packet describing the rendered
// picture (upright, of its own size); none for a demo photo or an unreadable file.
std::optional<std::string> edit_packet(const catalog::Photo& photo, std::uint64_t width,
                                       std::uint64_t height) {
    // Without a packet the TIFF is still written, only with no XMP in it.
    const std::string* path = photo.source.path();
    if (!path) return std::nullopt;
    auto bytes = read_capped(*path, kMaxMetadataRead);
    if (!bytes) return std::nullopt;
    meta::Metadata md =
        meta::extract(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    // The rendered pixels are already upright, so an orientation carried over from the original
    // would have a viewer turn them a second time.
    md.orientation.reset();
    md.width = static_cast<std::uint32_t>(width);
    md.height = static_cast<std::uint32_t>(height);
    return meta::write_xmp(md, std::nullopt);
}

// Renders the photo at full size in 16 bits and encodes the TIFF.
base::expected<exports::Exported, std::string> render_tiff(Session& s, const catalog::Photo& photo,
                                                           const std::string& file_name, OutputSpace space) {
    // The long edge bounds both sides, which suits landscape and portrait alike: a photo of 4000
    // by 6000 asks for 6000 and 6000. A recorded size of 0 by 0 asks for 65535 instead.
    std::uint64_t edge = std::max<std::uint64_t>(photo.width, photo.height);
    if (edge == 0) edge = kUnknownEdge;
    auto job = s.export_job(photo.id, edge, edge, space, kDeep16);
    if (!job) return base::unexpected(std::move(job.error()));
    preview::RenderResult result = std::move(*job).run();
    // The outcome is taken out first because the result is given to the session on the next line.
    // That happens before the outcome is tested, so a failed render is handed over too.
    auto outcome = std::move(result.outcome);
    s.accept(std::move(result));
    if (!outcome) return base::unexpected(std::move(outcome.error()));
    // The encoder below reads the `u16` pixels, so a render without them has to stop here.
    if (!outcome->deep || outcome->deep->format != pipeline::DeepImage::Format::U16)
        return base::unexpected<std::string>("the render gave no 16-bit picture");
    const pipeline::DeepImage& deep = *outcome->deep;
    // The profile follows the space the render reports, not the one asked for. The cast relies on
    // both enumerations giving the same number to the same space.
    const std::vector<std::uint8_t> icc =
        codecs::icc::write_named(static_cast<codecs::NamedSpace>(deep.space));
    // `icc`, `xmp` and the render's pixels must live until `encode_tiff` returns, because the
    // image and its metadata are handed views of them.
    const std::optional<std::string> xmp = edit_packet(photo, deep.width, deep.height);
    codecs::EncodeImage image{std::span<const std::uint16_t>(deep.u16),
                              static_cast<std::uint32_t>(deep.width), static_cast<std::uint32_t>(deep.height),
                              kRgb};
    codecs::EncodeMeta meta;
    if (!icc.empty()) meta.icc = std::span<const std::uint8_t>(icc);
    if (xmp) meta.xmp = std::string_view(*xmp);
    meta.ppi = kEditPpi;
    auto encoded = codecs::encode_tiff(image, codecs::TiffCompression::Deflate, meta);
    if (!encoded) return base::unexpected(encoded.error().text());
    exports::Exported out;
    out.file_name = file_name;
    out.bytes.assign(encoded->begin(), encoded->end());
    out.width = deep.width;
    out.height = deep.height;
    return out;
}

}  // namespace

// Works as a chain: write the render through a batch of one, import the file, stack it, select it.
// A failure up to and including the import ends the command with an error.
CommandResult edit_external(Session& s, const json::Value& p) {
    auto active = s.active();
    auto photo = active ? s.catalog.photo(*active) : nullptr;
    if (!photo) return base::unexpected(bad(kCommand, "no active photo"));
    std::string folder;
    // `dir` counts only for a photo without a file of its own. For the others the original's
    // folder is used and `dir` is not read.
    if (const std::string* source = photo->source.path()) {
        folder = base::utf8_lossy(fs::path(*source).parent_path().native());
    } else if (auto dir = str_param(p, "dir")) {
        folder = *dir;
    } else {
        return base::unexpected(bad(kCommand, "a generated demo photo has no folder: give `dir`"));
    }
    const OutputSpace space = space_param(p);
    const ExportOptions options = edit_options(space);

    exports::PreparedExport prepared;
    prepared.photo = photo->id;
    prepared.file_name = exports::file_name_for(options, *photo, 1);
    prepared.guard = std::make_shared<const OriginalGuard>(s.catalog);
    // The file name must be set before this point, since the closure takes its own copy. It holds
    // the session by reference, so it must not outlive this call. The rendering starts when the
    // closure is called, not here.
    prepared.run = [&s, photo, space, name = prepared.file_name] {
        return render_tiff(s, *photo, name, space);
    };
    std::vector<exports::PreparedExport> batch;
    batch.push_back(std::move(prepared));

    std::vector<std::string> written;
    // Notes the paths whose writing succeeded. The name may change when the first choice is taken,
    // so the file is found through this list and not through `prepared.file_name`.
    const exports::FileWriter writer = [&](const std::string& path, std::string_view bytes, bool replace) {
        auto r = exports::write_with(path, bytes, true, replace);
        if (r) written.push_back(path);
        return r;
    };
    auto run =
        exports::run_batch(std::move(batch), options, exports::Destination{folder, std::nullopt}, writer,
                           &exports::path_exists, true, [](std::size_t, const std::string&) { return true; });
    if (!run) return base::unexpected(bad(kCommand, std::move(run.error())));
    // Picks the picture by its extension, as the list holds whatever the batch wrote.
    auto tif = std::find_if(written.begin(), written.end(),
                            [](const std::string& w) { return w.ends_with(".tif"); });
    if (tif == written.end()) return base::unexpected(bad(kCommand, "nothing was written"));
    const std::string path = *tif;

    auto report = import::import_with(s, {path}, import::ImportOptions{});
    if (!report) return base::unexpected(std::move(report.error()));
    // An import can succeed and still add nothing. This check is also what makes `front()` below
    // valid.
    if (report->imported.empty()) return base::unexpected(bad(kCommand, "the edit copy could not be added"));
    const PhotoId added = report->imported.front();

    // Both photos go into the stack with the copy on top: a copy 12 of original 7 gives ids [12,
    // 7] and top 12.
    json::Value group = json::Value::object();
    json::Array ids;
    ids.emplace_back(added.value);
    ids.emplace_back(photo->id.value);
    group.set("ids", json::Value(std::move(ids)));
    group.set("top", added.value);
    group.set("collapsed", false);
    (void)s.execute("stack.group", std::move(group));  // a failed stack leaves the copy unstacked
    // Set after the stacking, so the copy ends up selected whether or not that worked.
    s.selection = Selection::single(added);

    json::Value out = json::Value::object();
    out.set("path", path);
    out.set("id", added.value);
    out.set("original", photo->id.value);
    return out;
}

}  // namespace vm::engine::cmd::convert
