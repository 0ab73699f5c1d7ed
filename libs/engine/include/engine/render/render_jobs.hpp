#pragma once
// What the session's render-job builders read from a photo's catalog record: the facts used when a decode
// yields none of its own, and the settings of the before side. The builders themselves are `Session`
// members (session.hpp); the jobs they return are `preview::RenderJob` and `preview::QuickJob`.
#include <catalog/model.hpp>
#include <develop/settings.hpp>
#include <pipeline/plan.hpp>
#include <preview/job.hpp>

namespace vm::engine {

// The white balance of a photo without one of its own, and of a raw photo whose balance is relative.
inline constexpr double kNeutralKelvin = 6500.0;
// The white balance of a raw photo whose record holds no as-shot balance.
inline constexpr double kRawFallbackKelvin = 5500.0;

// The facts the catalog record tells of a photo's source (none: an unknown photo). Raw file photos that are
// not preview-only carry their embedded lens, their as-shot white balance and the raw flags; every other
// photo is neutral at 6500 K. Camera colour, mattes and camera tone are always none.
pipeline::SourceInfo catalog_facts(const catalog::Photo* photo);

// The settings of a before-side render: the photo's import defaults framed like its current settings
// (crop and orientation taken from them).
develop::DevelopSettings before_settings_of(const catalog::Photo& photo);

}  // namespace vm::engine
