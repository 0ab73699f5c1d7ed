#pragma once
// The library's import defaults applied to a new photo: copyright and creator where the file has
// none, the default metadata preset, and the develop settings it starts from (a preset chosen by
// camera for raw files, one for every other image), remembered as its import look.

#include <catalog/model.hpp>

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

void apply_import_defaults(const Session& session, catalog::Photo& photo);

}  // namespace vm::engine::import
