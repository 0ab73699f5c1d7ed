#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <engine/session/session.hpp>
#include <preview/disk_cache.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/preview_clearing.hpp>

namespace vm::ui::preview_clearing {
namespace {

constexpr std::chrono::milliseconds kRepaint{100};
}  // namespace

std::optional<widgets::TaskCard> progress_card(VelmoraApp& app) {
    const auto& previews = app.session().media().previews();
    const preview::DiskCache* disk = previews ? previews->disk() : nullptr;
    const std::optional<preview::ClearProgress> now = disk ? disk->clearing() : std::nullopt;
    if (!now) return std::nullopt;
    app.request_repaint_after(kRepaint);
    const float shown =
        static_cast<float>(now->done) / static_cast<float>(std::max<std::uint64_t>(now->total, 1));
    return widgets::TaskCard{
        .title = std::string(i18n::tr("Clear Preview Cache")),
        .text = fmt::format("{} · {} / {}", i18n::tr("Clear Preview Cache"), now->done, now->total),
        .text_colour = Tokens::get().text.packed(),
        .fraction = std::min(shown, 1.0f),
        .shown_as = "progress:clearPreviews"};
}

}  // namespace vm::ui::preview_clearing
