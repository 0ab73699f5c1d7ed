#pragma once
// New develop settings computed once per settings handle: the photos of a batch that hold one
// handle get one result, held by one new handle, which their operations share (so the journal and
// the catalog's checks meet those settings once). The computation must depend on the settings
// alone, as a paste, a preset or a synced change does.

#include <catalog/model.hpp>
#include <develop/settings.hpp>
#include <unordered_map>

namespace vm::engine {

class SettingsResults {
  public:
    // The handle of `compute(settings)` for the settings `before` holds (the defaults for none).
    // Its address is the key, so `before` is held here as long as its result.
    template <class Compute>
    const catalog::SettingsHandle& of(const catalog::SettingsHandle& before, const Compute& compute) {
        auto [at, added] = results_.try_emplace(before.get());
        if (added)
            at->second = {before,
                          catalog::make_settings(compute(before ? *before : develop::DevelopSettings{}))};
        return at->second.result;
    }

  private:
    struct Result {
        catalog::SettingsHandle before;
        catalog::SettingsHandle result;
    };
    std::unordered_map<const develop::DevelopSettings*, Result> results_;
};

}  // namespace vm::engine
