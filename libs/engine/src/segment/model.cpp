// The loader of this build: the segmentation model of libs/segment on the processor.

#include <fmt/format.h>

#include <engine/segment/model.hpp>
#include <segment/sam3.hpp>

namespace vm::engine::segment {

namespace {

namespace sam = ::vm::segment;

// A picture's features; prompts add the detector's and the click decoder's features to them.
struct SamEncoding final : Encoding {
    explicit SamEncoding(sam::Encoded e) : encoded(std::move(e)) {}
    mutable sam::Encoded encoded;
};

base::expected<Logits, std::string> grid(std::vector<float> logits) {
    if (logits.size() != kGridCells) {
        return base::unexpected(fmt::format("SAM 3 model: the model gave {} mask logits instead of {}",
                                            logits.size(), kGridCells));
    }
    return logits;
}

class SamModel final : public Model {
  public:
    explicit SamModel(sam::Sam3 model) : model_(std::move(model)) {}

    base::expected<std::unique_ptr<Encoding>, std::string> encode(std::span<const std::uint8_t> rgb,
                                                                  std::uint32_t width,
                                                                  std::uint32_t height) override {
        auto encoded = model_.encode(rgb, width, height);
        if (!encoded) return base::unexpected(encoded.error().text());
        // The click features are made at once; when the click parts cannot be built, the first click
        // prompt reports it and text prompts still run.
        (void)model_.prepare_clicks(*encoded);
        return std::unique_ptr<Encoding>(std::make_unique<SamEncoding>(std::move(*encoded)));
    }

    base::expected<Logits, std::string> clicks(const Encoding& encoded,
                                               std::span<const ModelClick> clicks) override {
        std::vector<sam::tracker::Click> points;
        points.reserve(clicks.size());
        for (const ModelClick& c : clicks) {
            points.push_back({c.x, c.y, static_cast<std::uint8_t>(c.positive ? 1 : 0)});
        }
        auto answer = model_.segment_clicks(static_cast<const SamEncoding&>(encoded).encoded, points);
        if (!answer) return base::unexpected(answer.error().text());
        return grid(std::move(answer->first));
    }

    base::expected<std::optional<Logits>, std::string> text(const Encoding& encoded,
                                                            std::string_view text) override {
        auto answer =
            sam::remote::text_logits(model_, static_cast<const SamEncoding&>(encoded).encoded, text);
        if (!answer) return base::unexpected(std::move(answer.error()));
        if (!*answer) return std::optional<Logits>();
        auto logits = grid(std::move(**answer));
        if (!logits) return base::unexpected(std::move(logits.error()));
        return std::optional<Logits>(std::move(*logits));
    }

  private:
    sam::Sam3 model_;
};

}  // namespace

Loader builtin_loader() {
    return [](const std::filesystem::path& folder) -> base::expected<std::unique_ptr<Model>, std::string> {
        auto model = sam::Sam3::load(folder);
        if (!model) return base::unexpected(model.error().text());
        return std::unique_ptr<Model>(std::make_unique<SamModel>(std::move(*model)));
    };
}

}  // namespace vm::engine::segment
