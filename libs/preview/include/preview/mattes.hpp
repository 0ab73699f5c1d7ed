#pragma once
// DNG semantic masks (sky, portrait subject, skin, hair, teeth, glasses) turned into the render's
// mattes: cut and scaled to the developed picture and turned upright with it.
#include <memory>
#include <optional>
#include <preview/source_facts.hpp>
#include <raw/raw_image.hpp>
#include <span>
#include <string_view>

namespace vm::preview::files {

// The kind named by a semantic name "urn:com:apple:photo:...:<last piece>", none for any other name.
std::optional<pipeline::MatteKind> matte_kind(std::string_view semantic_name);

// None for files other than DNG and when no matte is kept.
std::shared_ptr<const pipeline::Mattes> dng_mattes(std::span<const std::uint8_t> bytes,
                                                   const raw::RawImage& raw);

}  // namespace vm::preview::files
