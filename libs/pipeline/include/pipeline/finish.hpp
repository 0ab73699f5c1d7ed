#pragma once
// The per-pixel finish: local adjustments, dehaze, tone and detail, the tone map, colour, vignette, the
// output space with gamut mapping and soft proofing, encoding, curves, grain and gamut warnings.

#include <optional>
#include <pipeline/finish_params.hpp>
#include <pipeline/local.hpp>
#include <pipeline/output.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>

namespace vm::pipeline::finish {

// The 8-bit RGBA picture of the prepared image (alpha 255).
raster::Image<raster::Rgba8> finish(const Prepared& prepared, const develop::DevelopSettings& settings,
                                    const Plan& plan, const SourceInfo& source, OutputSpace output,
                                    const std::optional<Proof>& proof);
// The deep picture: `depth` 2 gives float samples, any other non-zero value 16-bit samples.
DeepImage finish_deep(const Prepared& prepared, const develop::DevelopSettings& settings, const Plan& plan,
                      const SourceInfo& source, OutputSpace output, std::uint8_t depth,
                      const std::optional<Proof>& proof);

}  // namespace vm::pipeline::finish
