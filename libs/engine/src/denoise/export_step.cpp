/*
 * Decides whether an exported photo needs AI denoise and prepares the step that makes the picture.
 * Nothing is denoised here: the returned spec carries a check that runs make_product when it is
 * called.
 */
#include <fmt/format.h>

#include <base/thread.hpp>
#include <develop/settings.hpp>
#include <engine/denoise/export_step.hpp>
#include <engine/denoise/make_product.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <memory>
#include <preview/media_cache.hpp>
#include <utility>

#include "denoise/session_state.hpp"

namespace vm::engine::denoise {

base::expected<std::optional<preview::DenoiseSpec>, std::string> for_export(
    Session& session, catalog::PhotoId id, const develop::DevelopSettings& settings) {
    const auto photo = session.catalog().photo(id);
    // An empty result means that the export goes on without denoise; an error means that denoise
    // was asked for but cannot be had. The negated comparison also turns away a NaN amount.
    if (!(settings.denoise_amount() > 0.0f) || !photo || !session.media().pair_loader() ||
        !applicable(*photo))
        return std::nullopt;
    refresh_active(session, false);
    if (!state(session).active)
        return base::unexpected(fmt::format(fmt::runtime(kExportNoModel), photo->file_name));
    if (!products_dir(session))
        return base::unexpected(fmt::format(fmt::runtime(kExportNoLibrary), photo->file_name));
    check_photo(session, id);
    const std::uint32_t threads = pump_threads(Pace::Full, base::usable_cores(), std::nullopt);
    auto job = job_spec(session, *photo, threads);
    if (!job) return std::nullopt;
    // Path and key are copied out before the job is moved into the lambda below.
    preview::DenoiseSpec spec{job->out.string(), job->key, nullptr};
    auto maker = [job = std::move(*job), name = photo->file_name]() -> base::expected<bool, std::string> {
        auto made = make_product(job, nullptr);
        if (made) return true;
        // An unsupported photo answers false rather than an error, while a cancelled or failed run
        // ends in a text that names the photo.
        switch (made.error().kind) {
            case MakeError::Kind::Unsupported:
                return false;
            case MakeError::Kind::Cancelled:
                return base::unexpected(fmt::format(fmt::runtime(kExportCancelled), name));
            case MakeError::Kind::Failed:
                break;
        }
        return base::unexpected(fmt::format(fmt::runtime(kExportFailed), name, made.error().text));
    };
    spec.check = std::make_shared<const preview::DenoiseCheck>(std::move(maker));
    return spec;
}

}  // namespace vm::engine::denoise
