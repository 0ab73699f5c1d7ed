// The loader of this build: the segmentation model of libs/segment on the processor.

#include <fmt/format.h>

#include <base/log.hpp>
#include <engine/segment/model.hpp>
#include <segment/sam3.hpp>

namespace vm::engine::segment {

namespace {

namespace sam = ::vm::segment;
constexpr std::string_view kWorkTarget = "velmora_engine::segment::worker";

// A picture's features; prompts add the detector's and the click decoder's features to them.
struct SamEncoding final : Encoding {
    // Takes over the features that encode() has just produced. They stay with this object for as
    // long as the caller keeps the encoding, so further prompts can use them again.
    explicit SamEncoding(sam::Encoded e) : encoded(std::move(e)) {}
    // Prompts receive the encoding as const, yet the model may add features to it while answering.
    // The member is mutable so that clicks() and text() can write those features back and a later
    // prompt finds them.
    mutable sam::Encoded encoded;
};

// Passes the mask on when it has exactly kGridCells values and returns an error otherwise. Code
// that finds a cell by row and column relies on this length.
base::expected<Logits, std::string> grid(std::vector<float> logits) {
    if (logits.size() != kGridCells) {
        return base::unexpected(fmt::format("SAM 3 model: the model gave {} mask logits instead of {}",
                                            logits.size(), kGridCells));
    }
    return logits;
}

// How often the costly steps ran since the model was loaded.
struct Work {
    std::uint64_t pictures = 0;   // backbone maps
    std::uint64_t detectors = 0;  // detector features
    std::uint64_t clicks = 0;     // click features

    // Counts the features a step added to the encoding.
    void count_new(bool detector_before, bool clicks_before, const sam::Encoded& after) {
        // Each counter rises when its feature was absent before the step and is present after it.
        // A prompt that reuses features from an earlier prompt therefore adds nothing.
        if (!detector_before && after.detector) ++detectors;
        if (!clicks_before && after.tracker) ++clicks;
        base::log::record(
            base::log::Level::Debug, kWorkTarget,
            "SAM 3 work since loading: {} backbone maps, {} detector features, {} click features", pictures,
            detectors, clicks);
    }
};

class SamModel final : public Model {
  public:
    explicit SamModel(sam::Sam3 model) : model_(std::move(model)) {}

    base::expected<std::unique_ptr<Encoding>, std::string> encode(std::span<const std::uint8_t> rgb,
                                                                  std::uint32_t width,
                                                                  std::uint32_t height) override {
        auto encoded = model_.encode(rgb, width, height);
        if (!encoded) return base::unexpected(encoded.error().text());
        // Counted after the error check, so a picture that failed to encode does not raise the
        // number.
        ++work_.pictures;
        // The click features are made at once; when the click parts cannot be built, the first click
        // prompt reports it and text prompts still run.
        (void)model_.prepare_clicks(*encoded);
        // A new encoding has no earlier state to compare with, so both flags are false and
        // whatever features it holds now count as new.
        work_.count_new(false, false, *encoded);
        return std::unique_ptr<Encoding>(std::make_unique<SamEncoding>(std::move(*encoded)));
    }

    base::expected<Logits, std::string> clicks(const Encoding& encoded,
                                               std::span<const ModelClick> clicks) override {
        std::vector<sam::tracker::Click> points;
        points.reserve(clicks.size());
        for (const ModelClick& c : clicks) {
            points.push_back({c.x, c.y, static_cast<std::uint8_t>(c.positive ? 1 : 0)});
        }
        // The cast is not checked at run time: the encoding must be one that this class's encode()
        // made.
        sam::Encoded& features = static_cast<const SamEncoding&>(encoded).encoded;
        // Both flags are read before the model runs, because the call may fill in these same
        // optionals and the comparison afterwards would find nothing new.
        const bool detector_before = features.detector.has_value();
        const bool clicks_before = features.tracker.has_value();
        auto answer = model_.segment_clicks(features, points);
        // Runs before the error check, so features built by a prompt that then failed are still
        // counted.
        work_.count_new(detector_before, clicks_before, features);
        if (!answer) return base::unexpected(answer.error().text());
        return grid(std::move(answer->first));
    }

    // Has three results: an error, an empty optional when the text matched nothing, or a mask of
    // checked length. Callers must test the error first and the optional second.
    base::expected<std::optional<Logits>, std::string> text(const Encoding& encoded,
                                                            std::string_view text) override {
        sam::Encoded& features = static_cast<const SamEncoding&>(encoded).encoded;
        const bool detector_before = features.detector.has_value();
        const bool clicks_before = features.tracker.has_value();
        auto answer = sam::remote::text_logits(model_, features, text);
        work_.count_new(detector_before, clicks_before, features);
        if (!answer) return base::unexpected(std::move(answer.error()));
        if (!*answer) return std::optional<Logits>();
        auto logits = grid(std::move(**answer));
        if (!logits) return base::unexpected(std::move(logits.error()));
        return std::optional<Logits>(std::move(*logits));
    }

  private:
    sam::Sam3 model_;
    Work work_;
};

}  // namespace

// The returned function captures nothing and can be called repeatedly; each call loads a model
// from the given folder and hands its ownership to the caller. A load error is passed on as its
// text.
Loader builtin_loader() {
    return [](const std::filesystem::path& folder) -> base::expected<std::unique_ptr<Model>, std::string> {
        auto model = sam::Sam3::load(folder);
        if (!model) return base::unexpected(model.error().text());
        return std::unique_ptr<Model>(std::make_unique<SamModel>(std::move(*model)));
    };
}

}  // namespace vm::engine::segment
