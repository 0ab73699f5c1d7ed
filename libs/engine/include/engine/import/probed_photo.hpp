#pragma once
// A new photo record for a probed file: the one place where what the probe read of a file (its size,
// format, metadata, capture time, rating, flag and colour label, white balance and lens) becomes the
// fields of the photo that enters the library.

#include <catalog/catalog.hpp>
#include <catalog/model.hpp>
#include <preview/probe.hpp>
#include <string>

namespace vm::engine::import {

// The photo `id` for the file at `path`, shown as `file_name`. The catalog, when given, turns the
// file's colour-label name into one of the library's labels (custom names first); without it the label
// stays none.
catalog::Photo probed_photo(const preview::ProbeInfo& info, catalog::PhotoId id, const std::string& path,
                            std::string file_name, std::string imported,
                            const catalog::Catalog* catalog = nullptr);

}  // namespace vm::engine::import
