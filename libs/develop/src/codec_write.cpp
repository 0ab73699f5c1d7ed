// The settings writers (compact text into each sink, value tree), compiled once.
#include <develop/schema.hpp>

namespace vm::develop {

template <class S>
void SettingsCodec::write_compiled(json::Writer<S>& w, const DevelopSettings& v) const {
    json::Record<DevelopSettings>{}.write(w, v);
}
template void SettingsCodec::write_compiled(json::Writer<json::BufferSink>&, const DevelopSettings&) const;
template void SettingsCodec::write_compiled(json::Writer<json::FnvSink>&, const DevelopSettings&) const;
template void SettingsCodec::write_compiled(json::Writer<json::StreamSink>&, const DevelopSettings&) const;

json::Value SettingsCodec::to_value(const DevelopSettings& v) const {
    return json::Record<DevelopSettings>{}.to_value(v);
}

}  // namespace vm::develop
