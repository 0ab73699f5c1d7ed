#include "model_tensors.hpp"

namespace vm::segment::testing {

std::vector<TensorSpec> backbone_tensors(const Sam3Config& c, const std::string& prefix) {
    const std::size_t w = c.width;
    std::vector<TensorSpec> t;
    const auto add = [&](const std::string& name, std::vector<std::size_t> shape) {
        t.push_back({prefix + "." + name, std::move(shape)});
    };
    add("embeddings.patch_embeddings.projection.weight", {w, 3, c.patch, c.patch});
    add("embeddings.position_embeddings", {1, c.position_side * c.position_side, w});
    for (std::size_t i = 0; i < c.layers; ++i) {
        const std::string l = "layers." + std::to_string(i) + ".";
        add(l + "layer_norm1.weight", {w});
        add(l + "layer_norm1.bias", {w});
        for (const char* p : {"q_proj", "k_proj", "v_proj", "o_proj"}) {
            add(l + "attention." + p + ".weight", {w, w});
            add(l + "attention." + p + ".bias", {w});
        }
        add(l + "layer_norm2.weight", {w});
        add(l + "layer_norm2.bias", {w});
        add(l + "mlp.fc1.weight", {c.mlp, w});
        add(l + "mlp.fc1.bias", {c.mlp});
        add(l + "mlp.fc2.weight", {w, c.mlp});
        add(l + "mlp.fc2.bias", {w});
    }
    add("layer_norm.weight", {w});
    add("layer_norm.bias", {w});
    return t;
}

std::vector<TensorSpec> neck_tensors(const Sam3Config& c, const std::string& prefix) {
    const std::size_t in = c.width, half = c.width / 2, out = c.neck_width;
    std::vector<TensorSpec> t;
    const auto conv = [&](const std::string& group, std::vector<std::size_t> weight, std::size_t bias) {
        t.push_back({prefix + "." + group + ".weight", std::move(weight)});
        t.push_back({prefix + "." + group + ".bias", {bias}});
    };
    conv("fpn_layers.0.scale_layers.0", {in, half, 2, 2}, half);
    conv("fpn_layers.0.scale_layers.2", {half, out, 2, 2}, out);
    conv("fpn_layers.0.proj1", {out, out, 1, 1}, out);
    conv("fpn_layers.0.proj2", {out, out, 3, 3}, out);
    conv("fpn_layers.1.scale_layers.0", {in, half, 2, 2}, half);
    conv("fpn_layers.1.proj1", {out, half, 1, 1}, out);
    conv("fpn_layers.1.proj2", {out, out, 3, 3}, out);
    conv("fpn_layers.2.proj1", {out, in, 1, 1}, out);
    conv("fpn_layers.2.proj2", {out, out, 3, 3}, out);
    conv("fpn_layers.3.proj1", {out, in, 1, 1}, out);
    conv("fpn_layers.3.proj2", {out, out, 3, 3}, out);
    return t;
}

std::vector<TensorSpec> text_encoder_tensors(const Sam3Config& c, const std::string& prefix) {
    const std::size_t w = c.text_width;
    std::vector<TensorSpec> t;
    const auto add = [&](const std::string& name, std::vector<std::size_t> shape) {
        t.push_back({prefix + "." + name, std::move(shape)});
    };
    for (std::size_t i = 0; i < c.text_layers; ++i) {
        const std::string l = "encoder.layers." + std::to_string(i) + ".";
        add(l + "layer_norm1.weight", {w});
        add(l + "layer_norm1.bias", {w});
        for (const char* p : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(l + "self_attn." + p + ".weight", {w, w});
            add(l + "self_attn." + p + ".bias", {w});
        }
        add(l + "layer_norm2.weight", {w});
        add(l + "layer_norm2.bias", {w});
        add(l + "mlp.fc1.weight", {c.text_mlp, w});
        add(l + "mlp.fc1.bias", {c.text_mlp});
        add(l + "mlp.fc2.weight", {w, c.text_mlp});
        add(l + "mlp.fc2.bias", {w});
    }
    add("embeddings.token_embedding.weight", {c.vocabulary, w});
    add("embeddings.position_embedding.weight", {c.context, w});
    add("final_layer_norm.weight", {w});
    add("final_layer_norm.bias", {w});
    return t;
}

}  // namespace vm::segment::testing
