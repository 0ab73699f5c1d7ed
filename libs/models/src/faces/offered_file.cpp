/*
 * Judges a model file that is offered for use and says what it could be used as. The size check
 * comes first, so a missing, empty or oversized file is refused before its content is hashed or
 * probed. The digest, the display name and the probe's result then feed the suggestion, whose
 * outcome is carried over into this library's own verdict types.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <faces/hash.hpp>
#include <faces/onnx.hpp>
#include <faces/suggest.hpp>
#include <filesystem>
#include <models/faces/offered_file.hpp>
#include <system_error>

namespace vm::models::faces {

namespace fs = std::filesystem;

base::expected<std::uint64_t, Failure> checked_size(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec)
        return base::unexpected(Failure::refusal(fmt::format("cannot read `{}`: {}", path, ec.message())));
    if (!fs::is_regular_file(status))
        return base::unexpected(Failure::refusal(fmt::format("`{}` is not a file", path)));
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec)
        return base::unexpected(Failure::refusal(fmt::format("cannot read `{}`: {}", path, ec.message())));
    // Both ends are inclusive: 1 byte passes, and so does a file of exactly kMaxModelBytes.
    if (size == 0 || size > vm::faces::manifest::kMaxModelBytes)
        return base::unexpected(Failure::refusal(
            fmt::format("a model file must be between 1 byte and 512 MiB (`{}` is {} bytes)", path, size)));
    return size;
}

base::expected<Inspection, Failure> inspect_file(const std::string& path,
                                                 const std::optional<std::string>& known_digest,
                                                 const std::vector<vm::faces::ModelManifest>& catalogued) {
    const auto size = checked_size(path);
    if (!size) return base::unexpected(size.error());
    Inspection out;
    out.size = *size;
    // The caller vouches for a known digest: it is copied as given, and the file is hashed only
    // when there is none.
    if (known_digest) {
        out.sha256 = *known_digest;
    } else {
        auto digest = vm::faces::hash::sha256_file(path);
        if (!digest)
            return base::unexpected(
                Failure::error(fmt::format("could not read {}: {}", path, digest.error())));
        out.sha256 = std::move(*digest);
    }
    out.file_name = base::utf8_lossy(fs::path(path).filename().string());
    auto probe = vm::faces::onnx::probe_path(path);
    // A file the probe cannot read still gives a successful Inspection with size, digest and name
    // filled in; only the verdict says Unsupported.
    if (!probe) {
        out.verdict = Unsupported{probe.error().message()};
        return out;
    }
    auto verdict = vm::faces::suggest::suggest_with(*probe, out.sha256, *size, out.file_name, catalogued);
    // get_if points into the local verdict, so its parts can be moved out. The last branch uses
    // std::get, which throws if the suggestion ever gains a fourth kind.
    if (auto* k = std::get_if<vm::faces::suggest::Known>(&verdict))
        out.verdict = Known{std::move(k->manifest)};
    else if (auto* d = std::get_if<vm::faces::suggest::Draft>(&verdict))
        out.verdict = Draft{std::move(d->manifest), std::move(d->assumptions)};
    else
        out.verdict = Unsupported{std::get<vm::faces::suggest::Unsupported>(verdict).reason};
    return out;
}

}  // namespace vm::models::faces
