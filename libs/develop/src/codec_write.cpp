// The settings writers (compact text, value tree), compiled once.
#include <develop/schema.hpp>

namespace vm::develop {

void SettingsCodec::write(json::TokenWriter& w, const DevelopSettings& v) const {
    json::Record<DevelopSettings>{}.write(w, v);
}

json::Value SettingsCodec::to_value(const DevelopSettings& v) const {
    return json::Record<DevelopSettings>{}.to_value(v);
}

}  // namespace vm::develop
