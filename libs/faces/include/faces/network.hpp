#pragma once
// The face network executor: a checked ONNX graph run on the processor for one input tensor.

#include <faces/graph.hpp>
#include <faces/net.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vm::faces::net {

class Net {
  public:
    // Checks the graph (whole graph, then every node in stored order) and keeps it.
    static Result<Net> create(graph::Graph g);

    // The graph outputs in declared order, for one input. The shapes are inferred (and the run's
    // working set proved) before any arithmetic; intermediate values are freed after their last reader.
    // With VELMORA_PROFILE set, one line per node goes to standard error.
    Result<std::vector<std::pair<std::string, Tensor>>> run(Tensor input) const;

    const graph::Graph& graph() const { return graph_; }

  private:
    explicit Net(graph::Graph g) : graph_(std::move(g)) {}
    graph::Graph graph_;
};

}  // namespace vm::faces::net
