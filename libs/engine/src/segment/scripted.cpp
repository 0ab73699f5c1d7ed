// The scripted segmentation model.

#include <algorithm>
#include <base/fault.hpp>
#include <cmath>
#include <engine/segment/scripted.hpp>
#include <thread>

namespace vm::engine::segment {

namespace {

// Logit values inside and outside a selection.
constexpr float kInside = 8.0f;
// The two values lie on either side of zero, the limit above which detail_region() takes a cell as
// selected.
constexpr float kOutside = -8.0f;

// Keeps the picture's size but none of its pixels. The prompts below ignore the encoding, so their
// answers depend on the prompt and the script alone.
struct ScriptedEncoding : Encoding {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The cells of the disc's bounding box, clipped to the grid.
std::pair<std::uint32_t, std::uint32_t> cell_span(double centre, double radius) {
    const double lo = std::clamp(std::floor((centre - radius) * kGridSide), 0.0, double{kGridSide});
    // The end is exclusive and one cell generous. On a grid of 100, centre 0.5 and radius 0.1 give
    // the cells 40 to 60; fill_disc() sorts out those outside the circle. Clamping comes before
    // the cast, because a negative double must not be converted to an unsigned type.
    const double hi = std::clamp(std::ceil((centre + radius) * kGridSide) + 1.0, 0.0, double{kGridSide});
    return {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
}

void fill_disc(Logits& grid, double cx, double cy, double radius, float value) {
    const auto [c0, c1] = cell_span(cx, radius);
    const auto [r0, r1] = cell_span(cy, radius);
    for (std::uint32_t row = r0; row < r1; ++row)
        for (std::uint32_t col = c0; col < c1; ++col) {
            // Distances are measured from the middle of the cell, hence the 0.5. A disc that
            // reaches over the border is cut off there.
            const double x = (col + 0.5) / kGridSide - cx;
            const double y = (row + 0.5) / kGridSide - cy;
            if (std::hypot(x, y) <= radius) grid[std::size_t{row} * kGridSide + col] = value;
        }
}

class ScriptedModel final : public Model {
  public:
    ScriptedModel(std::shared_ptr<ScriptedCounts> counts, Script script)
        : counts_(std::move(counts)), script_(script) {}
    // The counts are shared with whoever made the loader, so the release can still be read after
    // the model is gone.
    ~ScriptedModel() override { ++counts_->releases; }

    base::expected<std::unique_ptr<Encoding>, std::string> encode(std::span<const std::uint8_t> rgb,
                                                                  std::uint32_t width,
                                                                  std::uint32_t height) override {
        // Counted before the size check, so refused pictures are included.
        ++counts_->encodes;
        // One factor is widened first, so that the product is not computed in 32 bits, where a
        // large picture would wrap round.
        if (rgb.size() != std::size_t{width} * height * 3)
            return base::unexpected(std::string("SAM 3 model: the picture does not match its size"));
        auto e = std::make_unique<ScriptedEncoding>();
        e->width = width;
        e->height = height;
        return std::unique_ptr<Encoding>(std::move(e));
    }

    base::expected<Logits, std::string> clicks(const Encoding&, std::span<const ModelClick> clicks) override {
        ++counts_->clicks;
        std::this_thread::sleep_for(script_.delay);
        // The fault is tested before the plain failure, so it wins when the script asks for both.
        // The call has been counted and the delay has passed by then.
        if (script_.throw_in_clicks) base::fault("scripted fault");
        if (script_.fail_clicks) return base::unexpected(std::string("SAM 3 model: scripted failure"));
        Logits grid(kGridCells, kOutside);
        for (const auto& c : clicks)
            if (c.positive) fill_disc(grid, c.x, c.y, kScriptedClickRadius, kInside);
        // Exclude clicks are drawn in a second pass, so they win where discs overlap, whatever the
        // order of the clicks.
        for (const auto& c : clicks)
            if (!c.positive) fill_disc(grid, c.x, c.y, kScriptedClickRadius, kOutside);
        return grid;
    }

    base::expected<std::optional<Logits>, std::string> text(const Encoding&, std::string_view text) override {
        ++counts_->texts;
        std::this_thread::sleep_for(script_.delay);
        // This one text stands for a prompt that matches nothing and gives an empty optional, not
        // an error. Any other text selects the same disc in the middle of the picture.
        if (text == kScriptedNothing) return std::optional<Logits>();
        Logits grid(kGridCells, kOutside);
        fill_disc(grid, 0.5, 0.5, kScriptedTextRadius, kInside);
        return std::optional<Logits>(std::move(grid));
    }

  private:
    std::shared_ptr<ScriptedCounts> counts_;
    Script script_;
};

}  // namespace

Loader scripted_loader(std::shared_ptr<ScriptedCounts> counts, Script script) {
    // The function keeps its own share of the counts and passes it to each model it makes, so
    // repeated loads add to the same numbers.
    return [counts = std::move(counts),
            script](const std::filesystem::path&) -> base::expected<std::unique_ptr<Model>, std::string> {
        // Counted before the scripted failure, so failed attempts show up as loads too.
        ++counts->loads;
        if (script.fail_load) return base::unexpected(std::string("SAM 3 model: scripted load failure"));
        return std::unique_ptr<Model>(std::make_unique<ScriptedModel>(counts, script));
    };
}

}  // namespace vm::engine::segment
