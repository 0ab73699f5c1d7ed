#pragma once
// What an export does with a photo whose settings ask for AI denoise: the photo's denoised picture, with
// a readiness check that makes it on the export's own thread when it is missing.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <optional>
#include <preview/denoised_picture.hpp>
#include <string>
#include <string_view>

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::engine {
class Session;
}

namespace vm::engine::denoise {

inline constexpr std::string_view kExportNoModel =
    "{}: Denoise is on for this photo but no denoise model is chosen; choose one in Settings, or set Denoise "
    "to 0";
inline constexpr std::string_view kExportNoLibrary =
    "{}: Denoise needs a library on disk to keep its pictures in";
inline constexpr std::string_view kExportFailed = "{}: could not denoise: {}";
inline constexpr std::string_view kExportCancelled = "{}: denoise was cancelled";

// None when the export has nothing to denoise (amount not above 0, no such photo, no pair loader, not a
// photo AI denoise applies to, no job for it); an error text when the photo cannot be exported denoised;
// otherwise the picture's `DenoiseSpec`, whose check makes the picture when needed and answers whether one
// exists.
base::expected<std::optional<preview::DenoiseSpec>, std::string> for_export(
    Session& session, catalog::PhotoId id, const develop::DevelopSettings& settings);

}  // namespace vm::engine::denoise
