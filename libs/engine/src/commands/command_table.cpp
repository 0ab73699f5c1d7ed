#include <engine/command.hpp>
#include <engine/commands/before.hpp>
#include <engine/commands/browse.hpp>
#include <engine/commands/color.hpp>
#include <engine/commands/convert.hpp>
#include <engine/commands/cull.hpp>
#include <engine/commands/curves.hpp>
#include <engine/commands/denoise.hpp>
#include <engine/commands/develop.hpp>
#include <engine/commands/edit.hpp>
#include <engine/commands/export.hpp>
#include <engine/commands/face_detect.hpp>
#include <engine/commands/face_models.hpp>
#include <engine/commands/face_recognize.hpp>
#include <engine/commands/filters.hpp>
#include <engine/commands/keywords.hpp>
#include <engine/commands/library.hpp>
#include <engine/commands/lut_profiles.hpp>
#include <engine/commands/manage.hpp>
#include <engine/commands/masks.hpp>
#include <engine/commands/merge.hpp>
#include <engine/commands/metadata.hpp>
#include <engine/commands/missing.hpp>
#include <engine/commands/organize.hpp>
#include <engine/commands/prefs.hpp>
#include <engine/commands/preset_files.hpp>
#include <engine/commands/previews.hpp>
#include <engine/commands/query.hpp>
#include <engine/commands/xmp.hpp>
#include <mutex>

namespace vm::engine::cmd {

namespace {

// The command areas, in table order. An area added to the engine takes its place here.
using AreaSpecs = std::vector<CommandSpec> (*)();
constexpr AreaSpecs kAreas[] = {
    &edit::specs,         &library::specs,     &develop::specs,      &color::specs,          &curves::specs,
    &masks::specs,        &organize::specs,    &keywords::specs,     &manage::specs,         &previews::specs,
    &lut_profiles::specs, &cull::specs,        &convert::specs,      &convert::edit_specs,   &merge::specs,
    &query::specs,        &xmp::specs,         &preset_files::specs, &prefs::specs,          &exports::specs,
    &before::specs,       &browse::specs,      &missing::specs,      &metadata::specs,       &filters::specs,
    &denoise::specs,      &face_models::specs, &face_detect::specs,  &face_recognize::specs,
};

}  // namespace

std::span<const CommandSpec> command_specs() {
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> all;
        for (auto area : kAreas) {
            auto specs = area();
            all.insert(all.end(), std::make_move_iterator(specs.begin()),
                       std::make_move_iterator(specs.end()));
        }
        return all;
    }();
    return table;
}

}  // namespace vm::engine::cmd
