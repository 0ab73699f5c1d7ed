// Damaged models are refused with a value, never a crash: every prefix and thousands of seeded
// mutations of two models go through the probe, the loader, the checks and the shape inference.

#include <gtest/gtest.h>

#include <faces/graph.hpp>
#include <faces/network.hpp>
#include <faces/shape.hpp>
#include <random>

#include "writer_models.hpp"

namespace vm::faces {
namespace {

constexpr std::uint64_t kFreeSize = 16;  // stands for sizes the model leaves open

// How far a model got: 0 refused by the probe, 1 by the loader, 2 by the checks, 3 by the inference,
// 4 through all.
int reach(const std::vector<std::uint8_t>& bytes) {
    if (!onnx::probe_reader(bytes)) return 0;
    auto g = graph::load(bytes);
    if (!g) return 1;
    auto net = net::Net::create(std::move(*g));
    if (!net) return 2;
    net::Sizes in = net->graph().inputs[0].sizes;
    for (auto& s : in) s = s == 0 ? kFreeSize : s;
    return net::shape::infer(net->graph(), in) ? 4 : 3;
}

TEST(Damage, ValidModelsPassEverything) {
    EXPECT_EQ(reach(onnx_test::writer_embedder()), 4);
    EXPECT_EQ(reach(onnx_test::writer_detector()), 4);
}

TEST(Damage, EveryPrefixIsRefused) {
    for (const auto& model : {onnx_test::writer_embedder(), onnx_test::writer_detector()}) {
        for (std::size_t n = 0; n < model.size(); ++n) {
            const std::vector<std::uint8_t> prefix(model.begin(),
                                                   model.begin() + static_cast<std::ptrdiff_t>(n));
            // The operator-set import is the model's last field, so no strict prefix can be loaded.
            EXPECT_LE(reach(prefix), 1) << n;
        }
    }
}

TEST(Damage, MutationsNeverCrash) {
    constexpr int kMutations = 10'000;
    std::mt19937 rng(1234);
    for (const auto& model : {onnx_test::writer_embedder(), onnx_test::writer_detector()}) {
        int counts[5] = {};
        for (int i = 0; i < kMutations; ++i) {
            std::vector<std::uint8_t> m = model;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = rng() % m.size();
                switch (rng() % 4) {
                    case 0:
                        m[at] = static_cast<std::uint8_t>(rng());
                        break;
                    case 1:
                        m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                        break;
                    case 2:
                        m.insert(m.begin() + static_cast<std::ptrdiff_t>(at),
                                 static_cast<std::uint8_t>(rng()));
                        break;
                    default:
                        m[at] = static_cast<std::uint8_t>(0x80 | rng());
                        break;  // a varint that goes on
                }
            }
            ++counts[reach(m)];
        }
        // Most damage is caught; some lands in weights or names and leaves a working model.
        EXPECT_GT(counts[0] + counts[1] + counts[2] + counts[3], kMutations / 2);
        EXPECT_GT(counts[4], 0);
    }
}

}  // namespace
}  // namespace vm::faces
