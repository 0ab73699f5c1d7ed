/*
 * Installs a denoise model from a file on disk. The file is identified by its digest or by the
 * manifest beside it, brought into the model's folder under a part name, hashed and test-loaded
 * there, and then renamed, with its manifest and record written last. `install_file` drives these
 * steps and takes the manifest from `identify`. A cleanup guard takes back what was placed when a
 * step fails before the record is written.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <denoise_core/archive.hpp>
#include <denoise_core/manifest.hpp>
#include <denoise_core/records_json.hpp>
#include <models/counted_copy.hpp>
#include <models/denoise/install.hpp>
#include <models/kind.hpp>
#include <models/write_file.hpp>
#include <system_error>

namespace vm::models::denoise {

namespace fs = std::filesystem;

namespace {

// 2 GiB. It bounds both the source file and what is extracted from an archive, and the refusal
// text in `install_file` spells the figure out, so the two change together.
constexpr std::uint64_t kMaxModelBytes = 2'147'483'648;
constexpr std::string_view kPartName = kDenoise.part_file;
// A plain installation reads every byte three times: the source hashed, copied, and the copy hashed.
constexpr std::uint64_t kPlainReads = 3;
constexpr std::string_view kAlreadyInstalled =
    "that model is already installed; remove it before installing a replacement";
constexpr std::string_view kUnknownFile =
    "Velmora does not know this file. A denoise model is an .onnx file with a denoise-model.json beside it "
    "that says "
    "how to use it (see docs/denoise.md), or an archive Velmora can fetch itself (`denoise.models.download`)";

// The refusal of a file no known model is and no description beside it names, naming the file.
std::string unknown_file(const fs::path& path) {
    return fmt::format("{} (`{}`)", kUnknownFile, path.string());
}

base::unexpected<Failure> refused(std::string text) {
    return base::unexpected(Failure::refusal(std::move(text)));
}

base::unexpected<Failure> failed(std::string text) {
    return base::unexpected(Failure::error(std::move(text)));
}

base::unexpected<Failure> failed_step(std::string_view what, std::string_view error) {
    return base::unexpected(Failure::step(what, error));
}

// What the identification's last branch takes: an .onnx file with a readable denoise-model.json beside it.
bool has_description(const fs::path& path) {
    // Passing here does not promise acceptance: the description is read but not parsed, and
    // `identify` can still refuse it.
    return has_onnx_extension(path) &&
           base::read_capped(path.parent_path() / kDenoise.manifest_file, kDenoise.manifest_cap);
}

// Removes what an installation put into the model's folder (and the folder when then empty) unless
// disarmed.
struct InstallCleanup {
    fs::path folder;
    bool armed = true;
    explicit InstallCleanup(fs::path model_folder) : folder(std::move(model_folder)) {}
    InstallCleanup(const InstallCleanup&) = delete;
    InstallCleanup& operator=(const InstallCleanup&) = delete;
    ~InstallCleanup() {
        if (!armed) return;
        std::error_code ignored;
        // Missing names are ignored, so the same list serves whichever step failed.
        for (std::string_view name :
             {kPartName, kDenoise.model_file, kDenoise.manifest_file, kDenoise.record_file})
            fs::remove(folder / name, ignored);
        if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
    }
};

}  // namespace

// Letter case is ignored, so "Net.ONNX" passes. The lambda takes an unsigned char because tolower
// is undefined for negative values.
bool has_onnx_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".onnx";
}

// Tries the digest as a known download, then as a known model, and last the manifest beside the
// file. A digest match therefore wins over a neighbouring manifest and needs no .onnx extension.
// Only the download branch can set `archive_member`, which makes `install_file` extract instead of
// copy.
base::expected<Source, Failure> identify(const fs::path& path, std::string_view digest) {
    Source out;
    const std::string file_name = path.filename().string();
    // The name ends up in the JSON record, while a file name on disk may hold bytes that are not
    // valid UTF-8.
    out.file_name = base::utf8_lossy(file_name);
    if (const auto* known = denoise_core::known::by_download_sha256(digest)) {
        out.manifest = known->manifest;
        out.archive_member = known->download->archive_member;
        return out;
    }
    if (const auto* known = denoise_core::known::by_sha256(digest)) {
        out.manifest = known->manifest;
        return out;
    }
    if (!has_onnx_extension(path)) return refused(unknown_file(path));
    const fs::path manifest_path = path.parent_path() / kDenoise.manifest_file;
    const auto text = base::read_capped(manifest_path, kDenoise.manifest_cap);
    if (!text) return refused(unknown_file(path));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    auto manifest = denoise_core::manifest::parse({bytes, text->size()});
    if (!manifest) return refused(fmt::format("{}: {}", manifest_path.string(), manifest.error().text()));
    out.manifest = std::move(*manifest);
    return out;
}

base::expected<Installation, Failure> install_file(const InstallRequest& request, NetworkLoader& loader) {
    const fs::path& path = request.source;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return refused(fmt::format("cannot read `{}`: {}", path.string(), ec.message()));
    if (!fs::is_regular_file(status)) return refused(fmt::format("`{}` is not a file", path.string()));
    const auto size = fs::file_size(path, ec);
    if (ec) return refused(fmt::format("cannot read `{}`: {}", path.string(), ec.message()));
    if (size == 0 || size > kMaxModelBytes)
        return refused(fmt::format("a model file must be between 1 byte and 2 GiB (`{}` is {} bytes)",
                                   path.string(), size));
    // A file that no known-model row can name and that has no description beside it is refused before
    // reading it: hashing up to 2 GiB would only end in the same refusal.
    if (!denoise_core::known::any() && !has_description(path)) return refused(unknown_file(path));
    // Adds to the caller's counters; without a progress object it does nothing, so it can be
    // passed to the hash and copy calls in either case.
    const auto count = [progress = request.progress](std::uint64_t bytes) {
        if (progress) progress->bytes += bytes;
    };
    // A file of 1000 bytes starts with a total of 3000. The archive branch below replaces this
    // figure.
    if (request.progress) request.progress->total = kPlainReads * size;
    const auto digest = denoise_core::hash::sha256_file(path, count);
    if (!digest) return failed(fmt::format("could not read {}", digest.error()));
    auto source = identify(path, *digest);
    if (!source) return base::unexpected(std::move(source.error()));
    auto& manifest = source->manifest;
    // Comes before the manifest's id is used as a folder name, and while nothing has been created
    // on disk.
    if (auto valid = denoise_core::manifest::validate(manifest); !valid) return refused(valid.error().text());

    const fs::path folder = request.models_dir / manifest.id;
    const fs::path final_file = folder / kDenoise.model_file;
    if (fs::exists(final_file, ec)) return refused(std::string(kAlreadyInstalled));
    fs::create_directories(folder, ec);
    if (ec) return failed_step("could not create the model's folder", ec.message());
    // Created after the already-installed check on purpose: an armed guard at that point would
    // delete the installed model's files.
    InstallCleanup cleanup{folder};
    const fs::path part = folder / kPartName;
    // Clears a part file left by an interrupted installation.
    fs::remove(part, ec);

    // For an archive of 100 bytes holding a 250-byte network, 100 bytes are counted so far, so the
    // total goes from 300 to 350.
    if (source->archive_member) {
        if (auto taken = denoise_core::archive::extract(path, *source->archive_member, part, kMaxModelBytes);
            !taken)
            return failed_step("could not take the model out of the archive", taken.error().text());
        // What is left to read is the network taken out, hashed once.
        if (request.progress) request.progress->total = request.progress->bytes + fs::file_size(part, ec);
    } else {
        bool moved = false;
        if (request.move_source) {
            // A rename fails when the source is on another file system, for example; the copy
            // below then takes over.
            fs::rename(path, part, ec);
            moved = !ec;
        }
        if (moved) {
            // A rename reads nothing, so the copy's share is counted at once and the progress
            // still reaches its total.
            count(size);
        } else if (auto copied = copy_counted(path, part, count); !copied) {
            return failed_step("could not copy the model (is the disk full?)", copied.error());
        }
    }
    // Hashes the bytes that will be installed, not the source: an archive has a different digest
    // from the network inside it, and a copied file may have changed since it was first read.
    const auto copied = denoise_core::hash::sha256_file(part, count);
    if (!copied) return failed_step("could not check the model", copied.error());
    // A manifest without a digest skips this comparison.
    if (manifest.sha256 && *manifest.sha256 != *copied)
        return failed("the model file is not the one its description names (its SHA-256 differs)");

    // Tested under the part name, so a network that fails to load does not get the final name.
    auto report = loader.load_and_test(part, manifest);
    if (!report) return refused(std::move(report.error()));

    if (fs::exists(final_file, ec)) {
        // Another installation finished first: only the part file is this one's.
        cleanup.armed = false;
        // With the guard disarmed, the part file has to be removed by hand. An armed guard would
        // also delete the other installation's model, manifest and record.
        fs::remove(part, ec);
        return refused(std::string(kAlreadyInstalled));
    }
    fs::rename(part, final_file, ec);
    if (ec) return failed_step("could not finish the copy", ec.message());
    // The guard is still armed, so a failed write here or below removes the renamed model too, and
    // no model stays behind without its record.
    if (auto written = write_file(folder / kDenoise.manifest_file, denoise_core::manifest_text(manifest));
        !written)
        return failed(std::move(written.error()));

    json::Value record = json::Value::object();
    record.set("accepted", request.accepted);
    record.set("commercial", denoise_core::commercial_value(manifest.licence.commercial));
    record.set("fileName", source->file_name);
    record.set("licence", manifest.licence.name);
    record.set("selfTest", std::move(*report));
    record.set("sha256", *copied);
    if (auto written = write_file(folder / kDenoise.record_file, json::to_pretty_string(record)); !written)
        return failed(std::move(written.error()));
    // Disarmed only once the last file is written.
    cleanup.armed = false;

    // Looked up by the manifest's id, so a model added from a local file also gets a host when a
    // known model of that id has a download.
    std::optional<std::string> host;
    if (const auto* known = denoise_core::known::find(manifest.id); known != nullptr && known->download)
        host = denoise_core::known::host(known->download->url);
    return Installation{std::move(manifest), std::move(record), std::move(host)};
}

}  // namespace vm::models::denoise
