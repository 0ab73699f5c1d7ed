// The JSON form of HsvTable.
#include <raw/hsv_json.hpp>

namespace vm::raw {

json::Result<HsvTable> hsv_from_json(std::string_view text) {
    auto t = json::from_text<HsvTable>(text);
    if (!t) return t;
    if (t->hue_divisions == 0 || t->sat_divisions == 0)
        return json::fail(json::Error("HsvTable without hue or saturation divisions"));
    return t;
}

}  // namespace vm::raw
