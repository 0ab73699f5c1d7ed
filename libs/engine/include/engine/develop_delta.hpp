#pragma once
// The part of one JSON value that differs from another.

#include <json/value.hpp>
#include <optional>

namespace vm::engine {

// Objects are compared key by key to any depth (a key missing from `a` counts as null; keys only in
// `a` are ignored); anything else is compared whole. Nothing when there is no difference.
std::optional<json::Value> json_delta(const json::Value& a, const json::Value& b);

}  // namespace vm::engine
