/*
 * Passes settings and lens data between catalog records and the JSON codecs, which do the actual
 * reading and writing. Text input is read straight from the caller's lexer, buffered input from a
 * copy of the caller's value, so that value stays whole. Errors from the codecs are handed on
 * unchanged.
 */
#include "develop_io.hpp"

#include <develop/schema.hpp>
#include <json/schema.hpp>

namespace vm::catalog::detail {

template <class Sink>
void write_settings(json::Writer<Sink>& w, const DevelopSettings& s) {
    json::write(w, s);
}
template <class Sink>
void write_lens(json::Writer<Sink>& w, const EmbeddedLens& l) {
    json::write(w, l);
}

// The template bodies are visible only here, so each sink used elsewhere needs its instantiation
// in this list; a writer over another sink would fail to link.
template void write_settings(json::Writer<json::BufferSink>&, const DevelopSettings&);
template void write_settings(json::Writer<json::StreamSink>&, const DevelopSettings&);
template void write_settings(json::Writer<json::FnvSink>&, const DevelopSettings&);
template void write_lens(json::Writer<json::BufferSink>&, const EmbeddedLens&);
template void write_lens(json::Writer<json::StreamSink>&, const EmbeddedLens&);
template void write_lens(json::Writer<json::FnvSink>&, const EmbeddedLens&);

namespace {

template <class T>
json::Result<T> from_text(road::Text in) {
    // Starts from a value-initialized T, which is dropped on failure: the caller gets a whole
    // value or the error.
    T out{};
    if (auto s = json::read(*in.lx, out); !s) return json::fail(std::move(s).error());
    return out;
}

template <class T>
json::Result<T> from_buffered(road::Buf in) {
    json::Value copy = *in.v;  // the codec may take the value apart
    T out{};
    if (auto s = json::read(copy, json::Road::Buffered, out); !s) return json::fail(std::move(s).error());
    return out;
}

}  // namespace

json::Status read_settings(road::Text in, DevelopSettings& out) {
    return json::read(*in.lx, out);
}
json::Status read_settings(road::Buf in, DevelopSettings& out) {
    json::Value copy = *in.v;  // the codec may take the value apart
    return json::read(copy, json::Road::Buffered, out);
}
json::Result<EmbeddedLens> read_lens(road::Text in) {
    return from_text<EmbeddedLens>(in);
}
json::Result<EmbeddedLens> read_lens(road::Buf in) {
    return from_buffered<EmbeddedLens>(in);
}

json::Value settings_value(const DevelopSettings& s) {
    return json::to_value(s);
}
json::Value lens_value(const EmbeddedLens& l) {
    return json::to_value(l);
}

}  // namespace vm::catalog::detail
