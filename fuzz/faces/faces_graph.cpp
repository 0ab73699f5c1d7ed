// The graph loader, the network checks and the shape inference over any bytes. A model that passes
// them all and whose working set is small also runs, and its outputs have the inferred shapes.

#include <cstdlib>
#include <faces/graph.hpp>
#include <faces/network.hpp>
#include <faces/shape.hpp>

namespace {
constexpr std::uint64_t kFreeSize = 8;        // stands for sizes the model leaves open
constexpr std::uint64_t kRunLimit = 1 << 16;  // input values of a run worth making
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::faces;
    auto g = graph::load({data, size});
    if (!g) return 0;
    auto net = net::Net::create(std::move(*g));
    if (!net) return 0;
    net::Sizes in = net->graph().inputs[0].sizes;
    for (auto& s : in) s = s == 0 ? kFreeSize : s;
    auto shapes = net::shape::infer(net->graph(), in);
    if (!shapes) return 0;
    auto count = net::shape::elements(in);
    if (!count || *count > kRunLimit) return 0;
    std::vector<float> values(*count);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 13) * 0.1f - 0.5f;
    auto out = net->run(net::Tensor{in, std::move(values)});
    if (!out) return 0;
    if (out->size() != shapes->size()) std::abort();
    for (std::size_t i = 0; i < out->size(); ++i) {
        if ((*out)[i].second.shape != (*shapes)[i]) std::abort();
    }
    return 0;
}
