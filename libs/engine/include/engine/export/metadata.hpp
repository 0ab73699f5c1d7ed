#pragma once
// The metadata an exported file carries, chosen by the export's metadata policy.

#include <catalog/model.hpp>
#include <formats/export/options.hpp>
#include <meta/metadata.hpp>
#include <optional>
#include <string_view>

namespace vm::engine::exports {

// What an export of `photo` embeds: none under the policy "none"; the rights texts and the software
// name under "copyright"; descriptive texts, keywords, capture time, rating and place (unless
// `removeLocation`) as well under "allExceptCamera"; the camera data too under "all".
std::optional<meta::Metadata> export_metadata(const catalog::Photo& photo,
                                              const formats::exports::ExportOptions& options);

// An exposure time read from a shutter text ("1/250", "1/250 s", "1/250\"", "0.004"): a positive
// finite number of seconds, else none.
std::optional<double> shutter_seconds(std::string_view text);

}  // namespace vm::engine::exports
