// The AI-mask commands: object clicks, detail passes, preparing the model, and the model's status,
// download and cancel.

#include <fmt/format.h>

#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>

#include "masks_handlers.hpp"
#include "segment/session_state.hpp"

namespace vm::engine::cmd::masks {

namespace {

namespace sh = dev::shape;

// Turns clicks on an Object mask into stored shapes and starts the model's background work: detail
// passes, preparation and download. A click is checked, added to the latest click lists and then
// takes one of two routes: an asynchronous session hands the lists to the segmenter and replies at
// once, otherwise the segmentation is computed first and stored through masks_edit. The handlers
// share the segmenter reached from the Session, which holds pending clicks, model state and
// download progress. Downloading has a JSON and a typed entry, both ending in model_downloaded,
// where consent is enforced.
constexpr double kBytesPerGb = 1e9;

json::Value counts(std::size_t include, std::size_t exclude) {
    json::Value out = json::Value::object();
    out.set("include", include);
    out.set("exclude", exclude);
    return out;
}

}  // namespace

// Adds one include or exclude click to the mask's last Object component. Everything that can be
// refused is checked before any segmentation starts, and the mask changes only once the result is
// there.
CommandResult object_point(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.objectPoint";
    auto x = f64_req(params, "x", name);
    if (!x) return base::unexpected(x.error());
    auto y = f64_req(params, "y", name);
    if (!y) return base::unexpected(y.error());
    // Written as a negated in-range test so that NaN, which fails every comparison, is refused
    // too. The borders 0 and 1 count as inside.
    if (!(*x >= 0.0 && *x <= 1.0 && *y >= 0.0 && *y <= 1.0))
        return base::unexpected(bad(name, "the point is outside the photo"));
    const bool exclude = flag(params, "exclude").value_or(false);
    const auto active = s.active();
    const auto photo = active ? s.catalog().photo(*active) : nullptr;
    if (!photo) return base::unexpected(bad(name, "no active photo"));
    auto id = mask_id(params, s.active_mask(), name);
    if (!id) return base::unexpected(id.error());
    const dev::DevelopSettings now = photo->develop ? *photo->develop : dev::DevelopSettings{};
    const auto at = find_mask(now, *id);
    if (!at) return base::unexpected(bad(name, fmt::format("no mask {}", *id)));
    const auto& comps = now.masks[*at].components;
    std::optional<std::size_t> position;
    // Walks backwards to find the last Object component. The test-then-decrement form keeps the
    // unsigned index from wrapping: three components are visited as 2, 1, 0, and an empty list
    // isn't entered.
    for (std::size_t i = comps.size(); i-- > 0;)
        if (std::holds_alternative<sh::Object>(comps[i].shape)) {
            position = i;
            break;
        }
    if (!position) return base::unexpected(bad(name, "the mask has no Object selection (add one first)"));
    const auto& object = std::get<sh::Object>(comps[*position].shape);
    std::vector<geom::Point> include = object.hint;
    std::vector<geom::Point> excluded = object.exclude;
    const auto mask = static_cast<std::uint32_t>(*id);
    auto& facade = segment::segmenter(s);
    // Clicks still being segmented aren't in the stored shape yet, so they take precedence. If the
    // first click is pending and the second arrives, the stored list is empty but the pending one
    // holds one point; building on the stored list would lose that click.
    if (const auto* pending = facade.pending_for(photo->id, mask, *position)) {
        include = pending->hint;
        excluded = pending->exclude;
    }
    // Both lists share one limit, tested before the new click is added, so a selection can reach
    // kMaxClicks but not pass it.
    if (include.size() + excluded.size() >= segment::kMaxClicks)
        return base::unexpected(plain(fmt::format(
            "an Object selection takes at most {} clicks; start a new one", segment::kMaxClicks)));
    (exclude ? excluded : include).push_back(geom::Point{*x, *y});
    std::optional<dev::SegMask> seg;
    // Exclude clicks alone describe no object, so nothing is segmented then; the clicks are stored
    // with an empty `seg`, even in an asynchronous session.
    if (!include.empty()) {
        if (s.segment_async()) {
            // The counts are taken before the lists are moved away, since a moved-from vector's
            // size can't be relied on for the reply.
            const std::size_t n_in = include.size();
            const std::size_t n_out = excluded.size();
            if (auto r = segment::clicks_later(s, photo->id, mask, *position, std::move(include),
                                               std::move(excluded));
                !r)
                return base::unexpected(plain(r.error()));
            json::Value out = counts(n_in, n_out);
            out.set("pending", true);
            return out;
        }
        auto got = segment::clicks(s, photo->id, segment::clicks_of(include, excluded));
        if (!got) return base::unexpected(plain(got.error()));
        seg = std::move(*got);
    }
    const std::size_t component = *position;
    // masks_edit reads the settings afresh and passes the mask's current position as `m`, so the
    // earlier `at` isn't reused. The component index is checked again against that fresh list.
    auto stored = masks_edit(
        s, name, *id, "Object Mask",
        [&](dev::DevelopSettings& d, std::size_t m, std::optional<std::uint32_t>&) -> Expected<void> {
            auto& list = d.masks[m].components;
            if (component < list.size()) {
                // Replacing the shape would reset its `edge`, so the old value is carried over.
                // The `requires` test lets one visitor handle every shape type; those without an
                // `edge` give 0.0.
                const double edge = std::visit(
                    [](const auto& shape) -> double {
                        if constexpr (requires { shape.edge; })
                            return shape.edge;
                        else
                            return 0.0;
                    },
                    list[component].shape);
                list[component].shape = sh::Object{include, excluded, seg, {}, edge};
            }
            return {};
        });
    if (!stored) return base::unexpected(stored.error());
    // Replies with the click totals instead of masks_edit's selection reply. The lists are still
    // intact here, because only the asynchronous branch moves them.
    return counts(include.size(), excluded.size());
}

// Starts a detail pass on one component. Without `component` it takes the last Object or Prompt
// component; a given index goes to segment::detail as it is. The reply says whether a pass
// started, not that it has finished.
CommandResult refine_detail(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.refineDetail";
    const auto active = s.active();
    const auto photo = active ? s.catalog().photo(*active) : nullptr;
    if (!photo) return base::unexpected(bad(name, "no active photo"));
    auto id = mask_id(params, s.active_mask(), name);
    if (!id) return base::unexpected(id.error());
    const dev::DevelopSettings now = photo->develop ? *photo->develop : dev::DevelopSettings{};
    const auto at = find_mask(now, *id);
    if (!at) return base::unexpected(bad(name, fmt::format("no mask {}", *id)));
    std::optional<std::size_t> position = index_param(params, "component");
    if (!position) {
        const auto& comps = now.masks[*at].components;
        for (std::size_t i = comps.size(); i-- > 0;)
            if (std::holds_alternative<sh::Object>(comps[i].shape) ||
                std::holds_alternative<sh::Prompt>(comps[i].shape)) {
                position = i;
                break;
            }
        if (!position) return base::unexpected(bad(name, "the mask has no Object or Describe selection"));
    }
    auto started = segment::detail(s, photo->id, static_cast<std::uint32_t>(*id), *position);
    if (!started) return base::unexpected(plain(started.error()));
    json::Value out = json::Value::object();
    out.set("started", *started);
    return out;
}

CommandResult segment_prepare(Session& s, const json::Value&) {
    constexpr std::string_view name = "segment.prepare";
    const auto active = s.active();
    const auto photo = active ? s.catalog().photo(*active) : nullptr;
    if (!photo) return base::unexpected(bad(name, "no active photo"));
    if (auto r = segment::prepare(s, photo->id); !r) return base::unexpected(plain(r.error()));
    json::Value out = json::Value::object();
    // Read after prepare was called, so it reports the segmenter's state at that moment.
    out.set("busy", segment::segmenter(s).busy());
    return out;
}

// Reports without needing a photo. `dir` and `remote` are null when not set, so the reply keeps
// the same keys in either case.
CommandResult model_status(Session& s, const json::Value&) {
    auto& f = segment::segmenter(s);
    json::Value out = json::Value::object();
    out.set("available", true);
    out.set("installed", f.installed());
    out.set("dir", f.dir ? json::Value(f.dir->string()) : json::Value());
    const auto remote = f.remote_endpoint();
    out.set("remote", remote ? json::Value(*remote) : json::Value());
    out.set("loaded", f.loaded());
    out.set("busy", f.busy());
    out.set("analyzing", f.analyzing());
    out.set("sizeBytes", segment::kModelBytes);
    out.set("license", segment::kLicense);
    out.set("licenseUrl", segment::kLicenseUrl);
    out.set("mirrors", f.mirrors().size());
    out.set("download", f.download_status().to_json());
    return out;
}

namespace {

constexpr std::string_view kDownloadName = "segment.model.download";

// Shared by both entries, so neither can start a download without the acknowledgement. The size in
// the message uses decimal gigabytes: 3,400,000,000 bytes would print as 3.4 GB.
CommandResult model_downloaded(Session& s, const ModelDownload& call) {
    if (!call.acknowledged)
        return base::unexpected(bad(
            kDownloadName,
            fmt::format("the SAM 3 model is a {:.1f} GB download under Meta's {} ({}): pass `acknowledged: "
                        "true` once the user has agreed to download it",
                        static_cast<double>(segment::kModelBytes) / kBytesPerGb, segment::kLicense,
                        segment::kLicenseUrl)));
    auto& f = segment::segmenter(s);
    auto started = f.start_download();
    if (!started) return base::unexpected(plain(started.error()));
    json::Value out = json::Value::object();
    out.set("started", *started);
    out.set("installed", f.installed());
    out.set("downloading", f.download_status().running);
    return out;
}

}  // namespace

// A missing or non-boolean `acknowledged` counts as false: consent must be given as a literal
// true.
CommandResult model_download(Session& s, const json::Value& params) {
    return model_downloaded(s, {flag(params, "acknowledged").value_or(false)});
}

// The typed entry builds the same JSON form a client would send and gives it to run_typed under
// the command's name, while the work itself uses `call` directly. The lambda holds `call` by
// reference, so it mustn't outlive the caller's object.
CommandResult download_model(Session& s, const ModelDownload& call) {
    json::Value form = json::Value::object();
    form.set("acknowledged", call.acknowledged);
    return run_typed(s, kDownloadName, std::move(form),
                     [&call](Session& session) { return model_downloaded(session, call); });
}

CommandResult model_cancel(Session& s, const json::Value&) {
    json::Value out = json::Value::object();
    out.set("cancelled", segment::cancel_download(s));
    return out;
}

}  // namespace vm::engine::cmd::masks
