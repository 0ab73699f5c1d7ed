// The session's side of XMP sidecars: naming, reading one into an operation, writing one, and the
// automatic writing after a command.

#include <fmt/format.h>

#include <base/log.hpp>
#include <base/regular_file.hpp>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <engine/import/stale_temps.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/naming.hpp>
#include <engine/sidecar/read.hpp>
#include <engine/sidecar/write.hpp>

namespace vm::engine {

namespace {

constexpr std::string_view kReadLabel = "Read Metadata from File";

EngineError no_such_photo(catalog::PhotoId id) {
    return EngineError::catalog(catalog::CatalogError::no_such_photo(id).message());
}

}  // namespace

SidecarNaming Session::sidecar_naming(catalog::PhotoId id) const {
    const SidecarNaming preferred = prefs_.xmp.naming;
    if (preferred == SidecarNaming::Full) return preferred;
    auto photo = catalog_.photo(id);
    if (!photo) return preferred;
    return sidecar::StemOwners::of(catalog_).naming(*photo, preferred);
}

Expected<std::optional<std::pair<catalog::Op, std::string>>> Session::read_sidecar_op(
    catalog::PhotoId id) const {
    using Result = std::optional<std::pair<catalog::Op, std::string>>;
    auto photo = catalog_.photo(id);
    if (!photo) return base::unexpected(no_such_photo(id));
    const std::string* path = photo->source.path();
    if (!path) return Result();
    const bool raw = photo->kind == catalog::MediaKind::Raw;
    const auto owners = sidecar::StemOwners::of(catalog_);
    auto read = sidecar::read_packet(*path, true, owners.naming(*photo, prefs_.xmp.naming),
                                     owners.stem_owned_by_another(*photo));
    if (!read) return base::unexpected(EngineError::message(read.error().text()));
    auto& packet = *read;
    if (!packet) {
        // Nothing found: an original that is there but cannot be read (a FIFO, a device, a folder, no
        // permission) is named as the failure, not taken for a photo without XMP.
        auto original = base::open_regular(path->c_str());
        if (!original && original.error().error_number != ENOENT && original.error().error_number != ENOTDIR)
            return base::unexpected(EngineError::message(base::open_failure_text(*path, original.error())));
        return Result();
    }
    auto data = packet->second == *path ? sidecar::parse_embedded(packet->first, raw)
                                        : sidecar::parse_sidecar(packet->first, raw);
    if (!data)
        return base::unexpected(EngineError::message(fmt::format("{}: {}", packet->second, data.error())));
    if (data->label_text)
        data->label = data->label_text->empty() ? std::nullopt : catalog_.label_from_name(*data->label_text);

    catalog::Photo copy = *photo;
    const bool develop_changed = sidecar::merge_into(copy, *data, clock_());
    catalog::Op::Batch batch;
    batch.ops.emplace_back(catalog::Op::SetRating{id, copy.rating});
    batch.ops.emplace_back(catalog::Op::SetFlag{id, copy.flag});
    batch.ops.emplace_back(catalog::Op::SetLabel{id, copy.label});
    batch.ops.emplace_back(catalog::Op::SetMeta{id, copy.meta});
    if (copy.captured != photo->captured) batch.ops.emplace_back(catalog::Op::SetCaptured{id, copy.captured});
    if (develop_changed)
        if (auto op = develop_op(id, *copy.develop, kReadLabel)) batch.ops.push_back(std::move(*op));
    return Result(std::pair{catalog::Op{std::move(batch)}, std::move(packet->second)});
}

Expected<sidecar::SavedSidecar> Session::save_sidecar_with(catalog::PhotoId id,
                                                           const sidecar::StemOwners& owners) {
    auto photo = catalog_.photo(id);
    if (!photo) return base::unexpected(no_such_photo(id));
    if (photo->copy_of)
        return base::unexpected(EngineError::message(
            fmt::format("{} is a virtual copy: its settings live only in the library", photo->file_name)));
    const std::string* file = photo->source.path();
    if (!file)
        return base::unexpected(
            EngineError::message(fmt::format("{} is not a file on disk", photo->file_name)));
    // The sidecar the photo's metadata is read from is the one written, merged, in its own spelling: an
    // "IMG_1.XMP" of another application stays the one sidecar. A stem-named sidecar is adopted by a photo
    // that must use full names only when it is the stem's owner (it is shared otherwise).
    const SidecarNaming naming = owners.naming(*photo, prefs_.xmp.naming);
    std::string path = sidecar::sidecar_path(*file, naming);
    if (auto found = sidecar::find_sidecar(*file, naming))
        if (naming == SidecarNaming::Stem || base::eq_ignore_ascii_case(*found, path))
            path = std::move(*found);
    auto contents = sidecar::sidecar_contents(
        path,
        [&](const meta::XmpProps* existing) { return sidecar::sidecar_packet(*photo, catalog_, existing); },
        clock_());
    if (!contents)
        return base::unexpected(EngineError::message(fmt::format("{}: {}", path, contents.error().message)));
    // A sidecar write killed earlier in this folder left its temporary file beside the photos.
    import_move::sweep_stale_temps_once(std::filesystem::path(path).parent_path());
    if (auto st = catalog::safe_file::write_atomic(path, contents->text); !st)
        return base::unexpected(EngineError::message(fmt::format("{}: {}", path, st.error().message)));
    return sidecar::SavedSidecar{path, contents->merged, std::move(contents->backup)};
}

void Session::auto_write_sidecars(std::span<const catalog::Op> ops) {
    std::vector<catalog::PhotoId> ids;
    for (const auto& op : ops) sidecar::op_photos(op, ids);
    if (ids.empty()) return;
    const auto owners = sidecar::StemOwners::of(catalog_);
    for (auto id : ids) {
        auto photo = catalog_.photo(id);
        if (!photo || !photo->source.is_file() || photo->copy_of) continue;
        if (auto r = save_sidecar_with(id, owners); !r)
            base::log::record(base::log::Level::Warn, sidecar::kLogTarget, "auto-write XMP: {}",
                              r.error().to_string());
    }
}

}  // namespace vm::engine
