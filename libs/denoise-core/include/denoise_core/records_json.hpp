#pragma once
// The JSON readers and writers of the denoise records. Reading errors carry the reader's message
// with its line and column ("{} at line {} column {}").

#include <base/expected.hpp>
#include <denoise_core/records.hpp>
#include <json/error.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>

namespace vm::denoise_core {

vm::expected<DenoiserManifest, json::Error> read_manifest(std::string_view text);
// The indented text of all twelve keys in their order; absent values as null, no final line break.
std::string manifest_text(const DenoiserManifest& manifest);
// Value trees: keys in byte order, 32-bit floats widened, non-finite floats null.
json::Value manifest_value(const DenoiserManifest& manifest);
json::Value licence_value(const licence::Licence& licence);
json::Value commercial_value(licence::Commercial commercial);

namespace product {
vm::expected<Header, json::Error> read_header(std::string_view text);
// {"width":…,"height":…,"strip":…,"key":"…"} with no spaces.
std::string header_text(std::uint64_t width, std::uint64_t height, std::uint64_t strip, std::string_view key);
}  // namespace product

}  // namespace vm::denoise_core
