/*
 * Converts the presets file to indented JSON and back, with one schema for both directions.
 */
#include <develop/presets_json.hpp>
#include <engine/store/presets_file.hpp>
#include <json/schema.hpp>

namespace vm::engine {

constexpr auto json_schema(std::type_identity<PresetsFile>) {
    using namespace json;
    // None of the keys is marked required, so a text lacking some of them still reads; a key added
    // later should stay optional for the same reason.
    return record<PresetsFile>("PresetsFile", field<&PresetsFile::user>("user"),
                               field<&PresetsFile::favorites>("favorites"),
                               field<&PresetsFile::profile_favorites>("profileFavorites"),
                               field<&PresetsFile::profile_recent>("profileRecent"));
}

std::string to_text(const PresetsFile& file) {
    return json::to_indented(file);
}

json::Result<PresetsFile> presets_from_text(std::string_view text) {
    return json::from_text<PresetsFile>(text);
}

}  // namespace vm::engine
