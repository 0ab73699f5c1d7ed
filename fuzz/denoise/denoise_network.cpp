// The protobuf decoder, the network reader and the network checks over any bytes. A network that
// passes them and fits a small tile also runs, and its result has the size of three planes of twice
// the tile.

#include <cstdlib>
#include <denoise/net_runner.hpp>
#include <denoise/onnx.hpp>

namespace {
constexpr std::uint64_t kTile = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::denoise;
    auto graph = onnx_proto::decode({data, size});
    if (!graph) return 0;
    auto net = onnx::read_graph(*graph);
    if (!net || !net->fits_tile(kTile)) return 0;
    auto runner = cpu::NetRunner::create(*net, kTile);
    if (!runner) return 0;
    std::vector<float> tile(4 * kTile * kTile);
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<float>(i % 7) * 0.1f;
    auto out = runner->run(tile);
    if (out && out->size() != 12 * kTile * kTile) std::abort();
    return 0;
}
