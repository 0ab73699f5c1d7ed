// Colour-range sampling: the eyedropper of a colour-range mask.

#include <pipeline/plan.hpp>
#include <pipeline/render.hpp>
#include <raster/image.hpp>

#include "masks_handlers.hpp"

namespace vm::engine::cmd::masks {

namespace {
// The development the colour is measured on fits this square.
constexpr std::uint64_t kSampleSide = 384;
// An added sample is kept while the component holds fewer than this many.
constexpr std::size_t kMaxSamples = 5;
}  // namespace

// The colour is measured before the edit begins, so a missing photo, an unreadable source or a
// point outside the photo returns an error without masks_edit ever being called. The edit itself
// only stores the measured value.
CommandResult sample_color(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.sampleColor";
    auto x = f64_req(params, "x", name);
    if (!x) return base::unexpected(x.error());
    auto y = f64_req(params, "y", name);
    if (!y) return base::unexpected(y.error());
    const bool add = flag(params, "add").value_or(false);
    const auto active = s.active();
    const auto photo = active ? s.catalog().photo(*active) : nullptr;
    if (!photo) return base::unexpected(bad(name, "no active photo"));
    auto source = s.source_now(photo->id, 0);
    if (!source) return base::unexpected(bad(name, source.error()));
    const auto info = s.source_info(photo->id);
    const dev::DevelopSettings settings = photo->develop ? *photo->develop : dev::DevelopSettings{};
    pipeline::RenderOptions options;
    options.max_width = kSampleSide;
    options.max_height = kSampleSide;
    const auto color = pipeline::color_range_sample(**source, info, settings, options, *x, *y);
    if (!color) return base::unexpected(bad(name, "the point is outside the photo"));
    auto id = mask_id(params, s.active_mask(), name);
    if (!id) return base::unexpected(id.error());
    const auto position = index_param(params, "component");
    // Filled inside the edit step and read after it, since the reply needs the stored list and the
    // step can return only success or an error.
    std::vector<std::array<double, 3>> samples;
    auto result = masks_edit(
        s, name, *id, "Color Range",
        [&](dev::DevelopSettings& d, std::size_t at, std::optional<std::uint32_t>&) -> Expected<void> {
            auto& comps = d.masks[at].components;
            dev::shape::ColorRange* range = nullptr;
            // A given position must itself hold a colour range; one past the end leaves the
            // pointer null and gets the same error as a component of another shape. With no
            // position, the first colour range in the list is used.
            if (position) {
                if (*position < comps.size())
                    range = std::get_if<dev::shape::ColorRange>(&comps[*position].shape);
                if (!range) return base::unexpected(bad(name, "not a colour range component"));
            } else {
                for (auto& c : comps)
                    if ((range = std::get_if<dev::shape::ColorRange>(&c.shape))) break;
                if (!range) return base::unexpected(bad(name, "the mask has no colour range"));
            }
            // Without "add" the whole list shrinks to the new colour. With it, four samples become
            // five, and a sixth is dropped silently: the call still succeeds and replies with the
            // five already held.
            if (!add)
                range->samples = {*color};
            else if (range->samples.size() < kMaxSamples)
                range->samples.push_back(*color);
            samples = range->samples;
            return {};
        });
    if (!result) return result;
    json::Value list = json::Value::array();
    for (const auto& c : samples) {
        json::Value sample = json::Value::array();
        for (double v : c) sample.push_back(v);
        list.push_back(std::move(sample));
    }
    result->set("samples", std::move(list));
    return result;
}

}  // namespace vm::engine::cmd::masks
