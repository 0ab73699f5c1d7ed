#pragma once
// The checks of a face network before anything runs: whole-graph and per-node checks against the
// runtime's closed operator list, the shape inference that proves a run's working set, and the small
// shape helpers the kernels share.

#include <cstdint>
#include <faces/net.hpp>
#include <string_view>
#include <tuple>
#include <vector>

namespace vm::faces::graph {
struct Graph;
struct Node;
struct Weight;
}  // namespace vm::faces::graph

namespace vm::faces::net::shape {

// The values alive during one run, with scratch and weight copies, in 32-bit values.
inline constexpr std::uint64_t kWorkingSet = 134'217'728;

// Whole-graph checks: counts, weights, names and the order of definitions.
Result<void> check_graph(const graph::Graph& g);
// Per-node checks: the operator list, input counts, attribute kinds, constant inputs, options.
Result<void> check(const graph::Node& node, const graph::Graph& g);
// The shape of every graph output for this input shape, proving the run's working set first.
Result<std::vector<Sizes>> infer(const graph::Graph& g, const Sizes& input);

// The element count of a shape (1 for the empty shape).
Result<std::uint64_t> elements(const Sizes& s);
Result<Sizes> broadcast(const Sizes& a, const Sizes& b);
// (C, H, W) of [1, C, H, W].
Result<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> image(const Sizes& s);
// The weight named by the node's input k.
Result<const graph::Weight*> weight(const graph::Node& node, const graph::Graph& g, std::size_t k);
// The float values of the weight named by the node's input k.
Result<const std::vector<float>*> floats(const graph::Node& node, const graph::Graph& g, std::size_t k);
// The node's float attribute when it is one, else `fallback`.
float float_or(const graph::Node& node, std::string_view name, float fallback);
// "Flatten"'s axis for a tensor of this rank.
Result<std::uint64_t> axis(const graph::Node& node, std::size_t rank);

}  // namespace vm::faces::net::shape
