#pragma once
// The library's import defaults applied to a new photo: copyright and creator where the file has
// none, the default metadata preset, and the develop settings it starts from (a preset chosen by
// camera for raw files, one for every other image), remembered as its import look.

#include <catalog/model.hpp>
#include <cstddef>
#include <vector>

namespace vm::develop {
struct Preset;
}

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

// The develop settings the import defaults gave the photos of one import: photos that start from
// the same settings and get the same preset share one settings handle, so the catalog holds those
// settings once and the journal writes them once.
class DefaultSettings {
  public:
    // The settings `start` gives with `preset` applied (none: `start` itself), and whether the preset
    // changed them.
    struct Given {
        catalog::SettingsHandle settings;
        bool changed = false;
    };
    Given of(develop::DevelopSettings start, const develop::Preset* preset);

  private:
    // An import meets a few distinct starting points (one per camera white balance and lens); past
    // that many, the oldest is forgotten.
    static constexpr std::size_t kKept = 8;
    struct Kept {
        develop::DevelopSettings start;
        const develop::Preset* preset = nullptr;
        Given given;
    };
    std::vector<Kept> kept_;
    std::size_t next_ = 0;
};

// With `shared`, photos of one import that start alike share their settings handle.
void apply_import_defaults(const Session& session, catalog::Photo& photo, DefaultSettings* shared = nullptr);

}  // namespace vm::engine::import
