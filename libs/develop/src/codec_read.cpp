// The settings readers (JSON text, buffered content, value trees), compiled once.
#include <develop/schema.hpp>

namespace vm::develop {

json::Status SettingsCodec::read(json::Lexer& lex, DevelopSettings& out) const {
    return json::Record<DevelopSettings>{}.read(lex, out);
}

json::Status SettingsCodec::read(json::Value& v, json::Road road, DevelopSettings& out) const {
    return json::Record<DevelopSettings>{}.read(v, road, out);
}

}  // namespace vm::develop
