// The develop settings and embedded lens data inside catalog records: their JSON forms belong to the
// develop library; these adapters are the only place the catalog touches them.
#pragma once

#include <catalog/model.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>

#include "road.hpp"

namespace vm::catalog::detail {

template <class Sink>
void write_settings(json::Writer<Sink>& w, const DevelopSettings& s);
template <class Sink>
void write_lens(json::Writer<Sink>& w, const EmbeddedLens& l);

// Reads into `out`, which holds the defaults on entry.
json::Status read_settings(road::Text in, DevelopSettings& out);
json::Status read_settings(road::Buf in, DevelopSettings& out);
json::Result<EmbeddedLens> read_lens(road::Text in);
json::Result<EmbeddedLens> read_lens(road::Buf in);

json::Value settings_value(const DevelopSettings& s);
json::Value lens_value(const EmbeddedLens& l);

}  // namespace vm::catalog::detail
