// IPTC-IIM datasets (title, caption, creator, copyright, keywords, capture time).
#pragma once

#include <cstdint>
#include <meta/metadata.hpp>
#include <span>
#include <string>

namespace vm::meta {

// Reads an IIM block; never fails: reading stops at the first damaged dataset.
Metadata parse_iptc(std::span<const std::uint8_t> block);

// Text of one dataset: UTF-8 when valid, else UTF-8 with replacements when the block switched to
// UTF-8 (1:90), else ISO 8859-1.
std::string iptc_decode(std::span<const std::uint8_t> data, bool utf8_switch);

}  // namespace vm::meta
