// "photo.editExternal": the active photo rendered with its edits at full size as a 16-bit TIFF (Deflate,
// the colour space's ICC profile, all of the photo's metadata, 240 ppi) beside its original under the
// first free "{name}-Edit" name through the export batch, added to the library by "library.import",
// stacked on top of the original and selected.

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <engine/commands/files/convert.hpp>
#include <engine/export/batch.hpp>
#include <engine/export/prepare.hpp>
#include <engine/import/place.hpp>
#include <engine/import/placer.hpp>
#include <engine/session/session.hpp>
#include <filesystem>

namespace vm::engine::cmd::convert {

namespace {

namespace fs = std::filesystem;
using catalog::PhotoId;
using formats::exports::ExportOptions;
using pipeline::OutputSpace;

// Every failure that edit_external reports itself is built with this name, so the caller sees
// which command refused.
constexpr std::string_view kCommand = "photo.editExternal";
constexpr std::string_view kEditNaming = "{name}-Edit";
constexpr std::uint16_t kEditPpi = 240;
constexpr std::uint8_t kEditBits = 16;
// Both the writer callback and the search for the finished file recognise the edit copy by this
// ending, so it has to match what the TIFF export appends to its names.
constexpr std::string_view kEditExtension = ".tif";

// The match is exact and never fails: a missing or unknown word falls through to Adobe RGB. "srgb"
// gives sRGB, for example, while "sRGB" gives Adobe RGB.
OutputSpace space_param(const json::Value& p) {
    auto word = str_param(p, "colorSpace");
    if (word == "srgb") return OutputSpace::Srgb;
    if (word == "displayP3") return OutputSpace::DisplayP3;
    if (word == "prophoto" || word == "proPhoto") return OutputSpace::ProPhoto;
    return OutputSpace::AdobeRgb;
}

ExportOptions edit_options(OutputSpace space) {
    ExportOptions o;
    o.format = formats::exports::ExportFormat::Tiff;
    o.bit_depth = kEditBits;
    o.tiff_compression = codecs::TiffCompression::Deflate;
    o.color_space = space;
    o.ppi = kEditPpi;
    o.naming = std::string(kEditNaming);
    o.start_number = 1;
    o.conflict = formats::exports::Conflict::Unique;
    o.metadata = formats::exports::MetadataPolicy::All;
    return o;
}

}  // namespace

// Runs in a fixed order: render and write the TIFF, import it, mark the ticket as recorded, stack,
// select. Each step needs the result of the one before, the written path first and then the id the
// import reports.
CommandResult edit_external(Session& s, const json::Value& p) {
    auto active = s.active();
    auto photo = active ? s.catalog().photo(*active) : nullptr;
    if (!photo) return base::unexpected(bad(kCommand, "no active photo"));
    const PhotoId original = photo->id;
    std::string folder;
    if (const std::string* source = photo->source.path()) {
        // A photo with a recorded path always gets its copy in that file's folder; `dir` is read
        // only when there is no such path.
        folder = base::utf8_lossy(fs::path(*source).parent_path().native());
    } else if (auto dir = str_param(p, "dir")) {
        folder = *dir;
    } else {
        return base::unexpected(bad(kCommand, "a generated demo photo has no folder: give `dir`"));
    }
    const ExportOptions options = edit_options(space_param(p));
    const PhotoId ids[] = {original};
    auto prepared = exports::prepare_batch(s, ids, options);
    if (!prepared) return base::unexpected(bad(kCommand, std::move(prepared.error())));

    // The edit copy is planned by the placer to wait for the photo the import adds for it, before it is
    // written; any other file of the batch is written as an export writes it.
    std::vector<std::string> written;
    // Stays null until a TIFF has taken its final name. The writer also uses it as a flag, so at
    // most one file of the batch goes through the placer.
    std::shared_ptr<placing::Ticket> ticket;
    // Read before the import runs, so that the photo added for the copy counts as new. With
    // next_photo at 12 the wait is for a photo after id 11; the test for 0 keeps the unsigned
    // subtraction from wrapping to the largest id.
    const std::uint64_t next = s.catalog().next_photo;
    const placing::Waits waits = placing::Waits::new_photo_after(next == 0 ? 0 : next - 1);
    // Captures the locals above by reference, so they have to outlive the run_batch call that uses
    // it.
    const exports::FileWriter writer = [&](const std::string& path, std::string_view bytes,
                                           bool replace) -> base::expected<void, exports::WriteFailure> {
        // Only the first TIFF that replaces nothing takes the planned route below.
        if (ticket || replace || !path.ends_with(kEditExtension)) {
            auto r = exports::write_with(path, bytes, true, replace);
            if (r) written.push_back(path);
            return r;
        }
        const fs::path target(path);
        std::error_code ec;
        // Returns false without an error when the folder is already there, so the error code is
        // tested and not the result.
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return base::unexpected(
                exports::WriteFailure{fmt::format("{}: {}", target.parent_path().string(), ec.message())});
        auto planned = s.placer()->plan(target, waits);
        if (!planned) return base::unexpected(exports::WriteFailure{planned.error()});
        auto placed = std::make_shared<placing::Ticket>(std::move(*planned));
        // The bytes go to the ticket's temporary path first and the target name is taken only
        // afterwards, so a failed write leaves nothing half written under the final name.
        if (auto staged = import_move::stage_bytes(placed->temp(), bytes); !staged)
            return base::unexpected(exports::WriteFailure{fmt::format("{}: {}", path, staged.error().text)});
        // The exists() flag travels with the failure so that the batch can tell an occupied name
        // from other errors. The outer ticket is still null at this point, so another call with a
        // different name takes this same route again.
        if (auto taken = import_move::take_name(placed->temp(), target); !taken)
            return base::unexpected(exports::WriteFailure{fmt::format("{}: {}", path, taken.error().text),
                                                          taken.error().exists()});
        placed->took_name();
        // Handed over only after the name is taken; on the earlier returns the local ticket is
        // simply released.
        ticket = std::move(placed);
        written.push_back(path);
        return {};
    };
    auto run =
        exports::run_batch(std::move(*prepared), options, exports::Destination{folder, std::nullopt}, writer,
                           &exports::path_exists, true, [](std::size_t, const std::string&) { return true; });
    if (!run) return base::unexpected(bad(kCommand, std::move(run.error())));
    // Searched by extension rather than taken from the front, because the writer also lists other
    // files it wrote.
    auto tif = std::find_if(written.begin(), written.end(),
                            [](const std::string& w) { return w.ends_with(kEditExtension); });
    if (tif == written.end()) return base::unexpected(bad(kCommand, "nothing was written"));
    const std::string path = *tif;

    json::Value import = json::Value::object();
    json::Array paths;
    paths.emplace_back(path);
    import.set("paths", json::Value(std::move(paths)));
    auto report = s.execute("library.import", std::move(import));
    if (!report) return base::unexpected(std::move(report.error()));
    const json::Value* imported = report->find("imported");
    // Points into the report, which must stay alive until the id has been read. A missing key, a
    // value that is no array and an empty array all end as null.
    const json::Value* first = imported && imported->is_array() && !imported->as_array().empty()
                                   ? &imported->as_array().front()
                                   : nullptr;
    if (!first || first->kind() != json::Kind::U64)
        return base::unexpected(bad(kCommand, "the edit copy could not be added"));
    const PhotoId added{first->as_u64()};
    // Must follow the import, since the ticket was planned to wait for the photo that the import
    // adds.
    if (ticket) ticket->recorded(s);

    json::Value group = json::Value::object();
    json::Array stacked;
    // The copy is listed before the original and also named as the top, so it is the one shown for
    // the stack.
    stacked.emplace_back(added.value);
    stacked.emplace_back(original.value);
    group.set("ids", json::Value(std::move(stacked)));
    group.set("top", added.value);
    group.set("collapsed", false);
    (void)s.execute("stack.group", std::move(group));  // a failed stack leaves the copy unstacked
    s.select(Selection::single(added));

    json::Value out = json::Value::object();
    out.set("path", path);
    out.set("id", added.value);
    out.set("original", original.value);
    return out;
}

}  // namespace vm::engine::cmd::convert
