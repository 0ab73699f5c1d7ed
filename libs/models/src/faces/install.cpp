/*
 * Places an inspected face model into its folder, replacing an earlier one of the same id. The
 * verdict, manifest and licence acceptance are checked first; the file is then brought in under a
 * part name, test-loaded and swapped in, and its manifest and record are written. Two guards cover
 * failures: `PartCleanup` looks after the part file until it takes the model's name, and
 * `Previous` holds the earlier model's files until the record is written.
 */
#include <fmt/format.h>

#include <base/read_capped.hpp>
#include <faces/hash.hpp>
#include <models/counted_copy.hpp>
#include <models/faces/install.hpp>
#include <models/faces/self_test.hpp>
#include <models/kind.hpp>
#include <models/write_file.hpp>
#include <optional>
#include <string_view>
#include <system_error>

namespace vm::models::faces {

namespace fs = std::filesystem;
namespace mf = vm::faces::manifest;

namespace {

constexpr std::string_view kOldModelFile = "model.onnx.old";

std::optional<std::string> file_bytes(const fs::path& path, std::uint64_t cap) {
    auto bytes = base::read_capped(path, cap);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// What a model folder held before a reinstall, put back when the reinstall fails after the new model
// took its name: a model never sits beside another model's manifest or record.
class Previous {
  public:
    // Reads the old manifest and record into memory, so it has to be built before `place_file`
    // writes the new ones.
    explicit Previous(fs::path folder)
        : folder_(std::move(folder)),
          manifest_(file_bytes(folder_ / kFaces.manifest_file, kFaces.manifest_cap)),
          record_(file_bytes(folder_ / kFaces.record_file, kFaces.record_cap)) {}
    Previous(const Previous&) = delete;
    Previous& operator=(const Previous&) = delete;
    ~Previous() {
        std::error_code ignored;
        if (!armed_) {
            // The new model is complete at this point, so the earlier one is no longer needed.
            fs::remove(folder_ / kOldModelFile, ignored);
            return;
        }
        fs::remove(folder_ / kFaces.model_file, ignored);
        if (moved_aside_) fs::rename(folder_ / kOldModelFile, folder_ / kFaces.model_file, ignored);
        restore(kFaces.manifest_file, manifest_);
        restore(kFaces.record_file, record_);
    }

    // Moves an earlier model aside; the system's error text when that fails.
    base::expected<void, std::string> move_aside() {
        std::error_code ec;
        if (!fs::exists(folder_ / kFaces.model_file, ec)) return {};
        fs::rename(folder_ / kFaces.model_file, folder_ / kOldModelFile, ec);
        if (ec) return base::unexpected(ec.message());
        // Set only after the rename has worked, so the destructor does not try to bring back a
        // file that was not moved.
        moved_aside_ = true;
        return {};
    }
    void keep_new() { armed_ = false; }

  private:
    // Bytes that were held are written back. Where there were none, the file is removed, since the
    // new model may have written one.
    void restore(std::string_view name, const std::optional<std::string>& bytes) {
        std::error_code ignored;
        if (bytes)
            (void)write_file(folder_ / name, *bytes);
        else
            fs::remove(folder_ / name, ignored);
    }
    // Declared before the manifest and the record because their initialisers read from this
    // folder, and members are initialised in order of declaration.
    fs::path folder_;
    std::optional<std::string> manifest_;
    std::optional<std::string> record_;
    bool moved_aside_ = false;
    bool armed_ = true;
};

// Removes the part file (and the model's folder when then empty) unless disarmed.
struct PartCleanup {
    fs::path folder;
    bool armed = true;
    ~PartCleanup() {
        if (!armed) return;
        std::error_code ignored;
        fs::remove(folder / kFaces.part_file, ignored);
        // On a reinstall the folder still holds the earlier model, so it stays.
        if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
    }
};

}  // namespace

base::expected<PlacedModel, Failure> place_file(const PlaceRequest& request) {
    const Inspection& inspection = request.inspection;
    // Has to return here: below, a verdict that is not Known is read as a Draft, and `std::get`
    // throws for anything else.
    if (const auto* u = std::get_if<Unsupported>(&inspection.verdict))
        return base::unexpected(Failure::refusal(
            fmt::format("this model cannot be used yet: {} (`{}`)", u->reason, request.source.string())));
    const vm::faces::ModelManifest& manifest = std::holds_alternative<Known>(inspection.verdict)
                                                   ? std::get<Known>(inspection.verdict).manifest
                                                   : std::get<Draft>(inspection.verdict).manifest;
    if (auto valid = mf::validate(manifest); !valid)
        return base::unexpected(Failure::refusal(valid.error().text()));
    // Checked before the folder is created, so a refusal leaves nothing on disk.
    if (!request.acknowledged)
        return base::unexpected(
            Failure::refusal("the licence has not been accepted: show the user its terms and pass "
                             "`acknowledged: true` once they agree"));
    const fs::path folder = request.dir / manifest.id;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::unexpected(Failure::step("could not create the model's folder", ec.message()));

    PartCleanup cleanup{folder};
    const fs::path part = folder / kFaces.part_file;
    bool moved = false;
    if (request.move_source) {
        // Fails when the source is on another file system, for example; the copy below then does
        // the work.
        fs::rename(request.source, part, ec);
        moved = !ec;
    }
    // A rename rewrites no bytes, so only a copy is hashed. Its digest is compared with the one
    // from the inspection, because the source may have changed in between.
    if (!moved) {
        if (auto copied = copy_counted(request.source, part, nullptr); !copied)
            return base::unexpected(
                Failure::step("could not copy the model (is the disk full?)", copied.error()));
        auto digest = vm::faces::hash::sha256_file(part.string());
        if (!digest) return base::unexpected(Failure::step("could not check the copy", digest.error()));
        if (*digest != inspection.sha256)
            return base::unexpected(
                Failure::error("the copy does not match the original (the file changed while copying?)"));
    }
    // Runs before the earlier model is moved, so a new file that fails its test leaves the
    // installed model in place.
    auto tested = load_and_test(part, manifest);
    if (!tested) return base::unexpected(Failure::refusal(std::move(tested.error())));

    // Declared after `cleanup` and therefore destroyed before it: if the rename below fails, an
    // earlier model moved aside gets its name back before `cleanup` asks whether the folder is
    // empty.
    Previous previous(folder);
    if (auto aside = previous.move_aside(); !aside)
        return base::unexpected(Failure::step("could not finish the copy", aside.error()));
    fs::rename(part, folder / kFaces.model_file, ec);
    if (ec) return base::unexpected(Failure::step("could not finish the copy", ec.message()));
    // The part file now carries the model's name, so later failures are for `previous` to undo.
    cleanup.armed = false;
    if (auto written = write_file(folder / kFaces.manifest_file, mf::write(manifest)); !written)
        return base::unexpected(Failure::error(std::move(written.error())));
    json::Value record = json::Value::object();
    record.set("acceptedAt", request.accepted_at);
    record.set("commercial", mf::commercial_value(manifest.licence.commercial));
    record.set("fileName", inspection.file_name);
    record.set("licence", manifest.licence.name);
    record.set("selfTest", std::move(tested->report));
    if (auto written = write_file(folder / kFaces.record_file, json::to_pretty_string(record)); !written)
        return base::unexpected(Failure::error(std::move(written.error())));
    // Has to follow the last write: a return before this line makes `previous` remove the new
    // model.
    previous.keep_new();
    // `manifest` refers into the caller's request and is copied; the record and the embedder are
    // moved out.
    return PlacedModel{manifest, std::move(record), std::move(tested->embedder)};
}

}  // namespace vm::models::faces
