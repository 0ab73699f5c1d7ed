#pragma once
// The graph loader of the face runtime: turns the bytes of an ONNX model into nodes with their
// attributes, named constant weights and the declared inputs and outputs. Every count, list, text and
// the weights' total are bounded while reading; operators are not judged here (the network checks do).

#include <cstdint>
#include <faces/onnx.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vm::faces::graph {

// An attribute of a kind the runtime never reads (tensor, graph, text lists, ...), kept so that a
// check can see that it is there.
struct OtherAttr {
    bool operator==(const OtherAttr&) const = default;
};

// An attribute value: Int, Float, String, Ints, Floats or Other, in this order of alternatives.
using Attr =
    std::variant<std::int64_t, float, std::string, std::vector<std::int64_t>, std::vector<float>, OtherAttr>;

struct Node {
    std::string op_type;
    std::vector<std::string> inputs;  // an empty name is an omitted optional input
    std::vector<std::string> outputs;
    std::unordered_map<std::string, Attr> attrs;

    // The attribute's value when it exists with that kind; nothing otherwise.
    std::optional<std::int64_t> integer(std::string_view name) const;
    const std::vector<std::int64_t>* ints(std::string_view name) const;
    const std::string* string(std::string_view name) const;
    const Attr* attr(std::string_view name) const;
};

// The values of a weight: 32-bit floats or 64-bit integers.
using Data = std::variant<std::vector<float>, std::vector<std::int64_t>>;

struct Weight {
    std::vector<std::uint64_t> shape;
    Data data;
    const std::vector<float>* floats() const { return std::get_if<std::vector<float>>(&data); }
    const std::vector<std::int64_t>* int64s() const { return std::get_if<std::vector<std::int64_t>>(&data); }
};

// A declared graph input: its name and sizes (0 for a size given by name or not given).
struct Input {
    std::string name;
    std::vector<std::uint64_t> sizes;
};

struct Graph {
    std::vector<Node> nodes;    // in file order
    std::vector<Input> inputs;  // without those that name a weight
    std::vector<std::string> outputs;
    std::unordered_map<std::string, Weight> weights;
};

// The graph's weight budget: 67,108,864 numbers for the whole file.
inline constexpr std::uint64_t kWeightBudget = 67'108'864;

// Reads a model of at most 512 MiB held in memory.
onnx::Result<Graph> load(std::span<const std::uint8_t> bytes);

}  // namespace vm::faces::graph
