/*
 * Lists the name and shape of each tensor in a test model and writes the model to a folder.
 * Separate functions cover the backbone, neck, text encoder, detector and tracker, each putting a
 * prefix before its names, and model_tensors joins them into one list. confident_detector may then
 * fix some values in that list before write_model_folder stores it. The order of the list matters,
 * since a tensor without values of its own is seeded by its position.
 */
#include "model_tensors.hpp"

#include <fstream>

namespace vm::segment::testing {

// Shrinks the widths, head counts and query count so a test model stays small; fields not set
// here, such as the layer counts, keep their defaults. neck_width has to stay a multiple of 8,
// because tracker_tensors divides it by 8 and by 4: 16 gives 2 and 4.
Sam3Config narrow() {
    Sam3Config c;
    c.width = 32;
    c.heads = 1;
    c.mlp = 32;
    c.neck_width = 16;
    c.queries = 8;
    c.text_width = 32;
    c.text_heads = 1;
    c.text_mlp = 32;
    c.detector_heads = 1;
    c.detector_mlp = 16;
    c.tracker_heads = 1;
    c.tracker_mlp = 16;
    return c;
}

// The names and shapes have to agree with what Vit::load asks for, since Backend::get refuses a
// tensor whose shape differs.
std::vector<TensorSpec> backbone_tensors(const Sam3Config& c, const std::string& prefix) {
    const std::size_t w = c.width;
    std::vector<TensorSpec> t;
    const auto add = [&](const std::string& name, std::vector<std::size_t> shape) {
        t.push_back({prefix + "." + name, std::move(shape)});
    };
    // The patch projection has a weight but no bias, matching the empty tensor that Vit::forward
    // passes to the convolution.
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
        // Linear weights are stored as outputs by inputs, so fc1 is {mlp, w} and fc2, which leads
        // back, is {w, mlp}.
        add(l + "mlp.fc1.weight", {c.mlp, w});
        add(l + "mlp.fc1.bias", {c.mlp});
        add(l + "mlp.fc2.weight", {w, c.mlp});
        add(l + "mlp.fc2.bias", {w});
    }
    add("layer_norm.weight", {w});
    add("layer_norm.bias", {w});
    return t;
}

// Lists four pyramid levels. Levels 0 and 1 have scale layers with weights, while levels 2 and 3
// have only the two projections, which therefore start from the full backbone width.
std::vector<TensorSpec> neck_tensors(const Sam3Config& c, const std::string& prefix) {
    const std::size_t in = c.width, half = c.width / 2, out = c.neck_width;
    std::vector<TensorSpec> t;
    // The bias length is passed separately because it can't be read off the weight's first axis:
    // the scale layers store inputs first, the projections outputs first.
    const auto conv = [&](const std::string& group, std::vector<std::size_t> weight, std::size_t bias) {
        t.push_back({prefix + "." + group + ".weight", std::move(weight)});
        t.push_back({prefix + "." + group + ".bias", {bias}});
    };
    // Level 0 narrows in two steps, in to half to out, so its proj1 already starts from out
    // channels. Number 1 of the scale layers has no tensor in this list.
    conv("fpn_layers.0.scale_layers.0", {in, half, 2, 2}, half);
    conv("fpn_layers.0.scale_layers.2", {half, out, 2, 2}, out);
    conv("fpn_layers.0.proj1", {out, out, 1, 1}, out);
    conv("fpn_layers.0.proj2", {out, out, 3, 3}, out);
    conv("fpn_layers.1.scale_layers.0", {in, half, 2, 2}, half);
    // Level 1 has a single scale layer ending at half channels, hence the half on the input axis
    // here.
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
        // The output projection is called out_proj here, while the backbone, the detector and the
        // tracker use o_proj.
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
    // One row per token id, so the ids in a vocabulary used with this model have to stay below
    // c.vocabulary.
    add("embeddings.token_embedding.weight", {c.vocabulary, w});
    add("embeddings.position_embedding.weight", {c.context, w});
    add("final_layer_norm.weight", {w});
    add("final_layer_norm.bias", {w});
    return t;
}

std::vector<TensorSpec> detector_tensors(const Sam3Config& c, const std::string& prefix) {
    const std::size_t d = c.neck_width, f = c.detector_mlp;
    std::vector<TensorSpec> t;
    const auto add = [&](const std::string& name, std::vector<std::size_t> shape) {
        t.push_back({prefix + "." + name, std::move(shape)});
    };
    // Takes the sizes as input then output, but stores the weight as output by input: linear(name,
    // 32, 16) gives a weight of {16, 32} and a bias of {16}.
    const auto linear = [&](const std::string& name, std::size_t in, std::size_t out) {
        add(name + ".weight", {out, in});
        add(name + ".bias", {out});
    };
    const auto norm = [&](const std::string& name) {
        add(name + ".weight", {d});
        add(name + ".bias", {d});
    };
    // All four projections keep the width d, unlike the tracker's attention, which can narrow
    // inside.
    const auto attention = [&](const std::string& name) {
        for (const char* p : {"q_proj", "k_proj", "v_proj", "o_proj"}) linear(name + "." + p, d, d);
    };
    const auto mlp = [&](const std::string& name) {
        linear(name + ".fc1", d, f);
        linear(name + ".fc2", f, d);
    };
    for (std::size_t i = 0; i < c.detector_encoder_layers; ++i) {
        const std::string l = "detr_encoder.layers." + std::to_string(i) + ".";
        norm(l + "layer_norm1");
        attention(l + "self_attn");
        norm(l + "layer_norm2");
        attention(l + "cross_attn");
        norm(l + "layer_norm3");
        mlp(l + "mlp");
    }
    for (std::size_t i = 0; i < c.detector_decoder_layers; ++i) {
        const std::string l = "detr_decoder.layers." + std::to_string(i) + ".";
        attention(l + "self_attn");
        norm(l + "self_attn_layer_norm");
        attention(l + "text_cross_attn");
        norm(l + "text_cross_attn_layer_norm");
        attention(l + "vision_cross_attn");
        norm(l + "vision_cross_attn_layer_norm");
        mlp(l + "mlp");
        norm(l + "mlp_layer_norm");
    }
    // The detector carries its own neck and text encoder under nested prefixes. The backbone is
    // not added here; model_tensors lists it once.
    for (auto& s : neck_tensors(c, prefix + ".vision_encoder.neck")) t.push_back(std::move(s));
    for (auto& s : text_encoder_tensors(c, prefix + ".text_encoder.text_model")) t.push_back(std::move(s));
    // Brings text features from the text encoder's width to the detector's width d.
    linear("text_projection", c.text_width, d);
    const std::string dec = "detr_decoder.";
    norm(dec + "output_layer_norm");
    linear(dec + "box_head.layer1", d, d);
    linear(dec + "box_head.layer2", d, d);
    // Four outputs, the same count as the columns of reference_points.
    linear(dec + "box_head.layer3", d, 4);
    add(dec + "query_embed.weight", {c.queries, d});
    add(dec + "reference_points.weight", {c.queries, 4});
    add(dec + "presence_token.weight", {1, d});
    linear(dec + "presence_head.layer1", d, d);
    linear(dec + "presence_head.layer2", d, d);
    // A single output, so the bias holds one value, the one confident_detector replaces.
    linear(dec + "presence_head.layer3", d, 1);
    norm(dec + "presence_layer_norm");
    // The input is twice as wide as the model, 32 for a neck_width of 16, and layer1 brings it
    // back to d.
    linear(dec + "ref_point_head.layer1", 2 * d, d);
    linear(dec + "ref_point_head.layer2", d, d);
    for (const char* axis : {"x", "y"}) {
        linear(dec + "box_rpb_embed_" + axis + ".layer1", 2, d);
        // The last layer gives one output per attention head, so its shape follows
        // c.detector_heads and not the width.
        linear(dec + "box_rpb_embed_" + axis + ".layer2", d, c.detector_heads);
    }
    linear("dot_product_scoring.text_mlp.layer1", d, f);
    linear("dot_product_scoring.text_mlp.layer2", f, d);
    norm("dot_product_scoring.text_mlp_out_norm");
    linear("dot_product_scoring.text_proj", d, d);
    linear("dot_product_scoring.query_proj", d, d);
    attention("mask_decoder.prompt_cross_attn");
    norm("mask_decoder.prompt_cross_attn_norm");
    for (int i = 0; i < 3; ++i) {
        const std::string conv = "mask_decoder.pixel_decoder.conv_layers." + std::to_string(i);
        add(conv + ".weight", {d, d, 3, 3});
        add(conv + ".bias", {d});
    }
    for (int i = 0; i < 3; ++i) norm("mask_decoder.pixel_decoder.norms." + std::to_string(i));
    add("mask_decoder.instance_projection.weight", {d, d, 1, 1});
    add("mask_decoder.instance_projection.bias", {d});
    for (int i = 0; i < 3; ++i) linear("mask_decoder.mask_embedder.layers." + std::to_string(i), d, d);
    return t;
}

std::vector<TensorSpec> tracker_tensors(const Sam3Config& c, const std::string& prefix) {
    // c0 and c1 are the channel counts of the two upscaling steps, and the mask decoder's other
    // tensors have to use the same two.
    const std::size_t d = c.neck_width, f = c.tracker_mlp, c0 = d / 8, c1 = d / 4;
    std::vector<TensorSpec> t;
    const auto add = [&](const std::string& name, std::vector<std::size_t> shape) {
        t.push_back({prefix + "." + name, std::move(shape)});
    };
    const auto linear = [&](const std::string& name, std::size_t in, std::size_t out) {
        add(name + ".weight", {out, in});
        add(name + ".bias", {out});
    };
    const auto norm = [&](const std::string& name, std::size_t width) {
        add(name + ".weight", {width});
        add(name + ".bias", {width});
    };
    // inner is the width the queries, keys and values are projected to; o_proj returns to d.
    // Self-attention passes d, the cross-attentions d / 2.
    const auto attention = [&](const std::string& name, std::size_t inner) {
        for (const char* p : {"q_proj", "k_proj", "v_proj"}) linear(name + "." + p, d, inner);
        linear(name + ".o_proj", inner, d);
    };
    // layers counts proj_in and proj_out as well, so 2 gives no hidden layer and 3 gives one,
    // named layers.0.
    const auto feed_forward = [&](const std::string& name, std::size_t hidden, std::size_t out, int layers) {
        // The block's own reading order: the hidden layers, then "proj_in" and "proj_out".
        for (int i = 0; i + 2 < layers; ++i) linear(name + ".layers." + std::to_string(i), hidden, hidden);
        linear(name + ".proj_in", d, hidden);
        linear(name + ".proj_out", hidden, out);
    };
    add("shared_image_embedding.positional_embedding", {2, d / 2});
    for (int i = 0; i < 2; ++i) {
        const std::string l = "mask_decoder.transformer.layers." + std::to_string(i) + ".";
        attention(l + "self_attn", d);
        norm(l + "layer_norm1", d);
        attention(l + "cross_attn_token_to_image", d / 2);
        norm(l + "layer_norm2", d);
        feed_forward(l + "mlp", f, d, 2);
        norm(l + "layer_norm3", d);
        norm(l + "layer_norm4", d);
        attention(l + "cross_attn_image_to_token", d / 2);
    }
    add("mask_decoder.obj_score_token.weight", {1, d});
    add("mask_decoder.iou_token.weight", {1, d});
    add("mask_decoder.mask_tokens.weight", {4, d});
    // Same shape as the shared image embedding above, but a tensor with its own name and so its
    // own seeded values.
    add("prompt_encoder.shared_embedding.positional_embedding", {2, d / 2});
    add("prompt_encoder.point_embed.weight", {4, d});
    add("prompt_encoder.not_a_point_embed.weight", {1, d});
    add("prompt_encoder.no_mask_embed.weight", {1, d});
    // conv_s0 and conv_s1 end at c0 and c1 channels, the widths that upscale_conv2 and
    // upscale_conv1 put out.
    add("mask_decoder.conv_s0.weight", {c0, d, 1, 1});
    add("mask_decoder.conv_s0.bias", {c0});
    add("mask_decoder.conv_s1.weight", {c1, d, 1, 1});
    add("mask_decoder.conv_s1.bias", {c1});
    attention("mask_decoder.transformer.final_attn_token_to_image", d / 2);
    norm("mask_decoder.transformer.layer_norm_final_attn", d);
    // Stored with inputs first, like the neck's scale layers: d = 16 goes to 4 channels and then
    // to 2, and each bias follows the second axis.
    add("mask_decoder.upscale_conv1.weight", {d, c1, 2, 2});
    add("mask_decoder.upscale_conv1.bias", {c1});
    norm("mask_decoder.upscale_layer_norm", c1);
    add("mask_decoder.upscale_conv2.weight", {c1, c0, 2, 2});
    add("mask_decoder.upscale_conv2.bias", {c0});
    // One network per row of mask_tokens, each ending at c0, the channel count of the upscaled
    // features. The iou head's 4 outputs follow the same count.
    for (int i = 0; i < 4; ++i)
        feed_forward("mask_decoder.output_hypernetworks_mlps." + std::to_string(i), d, c0, 3);
    feed_forward("mask_decoder.iou_prediction_head", d, 4, 3);
    feed_forward("mask_decoder.pred_obj_score_head", d, 1, 3);
    return t;
}

std::vector<TensorSpec> model_tensors(const Sam3Config& c) {
    std::vector<TensorSpec> all = backbone_tensors(c, "detector_model.vision_encoder.backbone");
    // The elements of a braced list are const, so each part is taken as a copy, and its specs can
    // then be moved out. neck_tensors runs twice in all, here for the tracker and inside
    // detector_tensors.
    for (auto part : {neck_tensors(c, "tracker_neck"), tracker_tensors(c, "tracker_model"),
                      detector_tensors(c, "detector_model")}) {
        for (auto& s : part) all.push_back(std::move(s));
    }
    return all;
}

// Makes scores independent of the seeded inputs. Tensors are matched by full name, so the list has
// to come from model_tensors with the same config; a name that does not match changes nothing.
void confident_detector(std::vector<TensorSpec>& tensors, const Sam3Config& c) {
    constexpr float kPresence = 20.0f;
    const std::size_t d = c.neck_width;
    for (TensorSpec& t : tensors) {
        // Only the bias is set: the layer's seeded weights still add their share to the 20.
        if (t.name == "detector_model.detr_decoder.presence_head.layer3.bias") t.values = {kPresence};
        for (const char* proj : {"query_proj", "text_proj"}) {
            const std::string p = std::string("detector_model.dot_product_scoring.") + proj;
            // With zero weights and a bias of ones, a projection gives all ones for any input, so
            // the dot product of a query and a text vector is d, 16 for a neck_width of 16. The
            // value counts have to equal the shapes' sizes, or write_checkpoint throws.
            if (t.name == p + ".weight") t.values.assign(d * d, 0.0f);
            if (t.name == p + ".bias") t.values.assign(d, 1.0f);
        }
    }
}

void write_model_folder(const std::filesystem::path& dir, const std::vector<TensorSpec>& tensors,
                        std::uint64_t seed) {
    constexpr int kFirstLetterId = 320;
    // Has to come first, because opening a file for writing does not create its parent folders.
    std::filesystem::create_directories(dir);
    write_checkpoint(dir / "model.safetensors", tensors, seed);
    std::string vocab = "{";
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // Each letter is entered only in its word-ending form, with ids running from 320 for a to
        // 345 for z. The comma goes before every entry but the first, and the closing brace is
        // added on writing.
        vocab += std::string(letter == 'a' ? "" : ",") + "\"" + letter +
                 "</w>\":" + std::to_string(kFirstLetterId + (letter - 'a'));
    }
    std::ofstream(dir / "vocab.json") << vocab << "}";
    // No merge pairs follow the version line, so letters are never joined and only one-letter
    // words have an entry in the vocabulary.
    std::ofstream(dir / "merges.txt") << "#version: 0.2\n";
}

}  // namespace vm::segment::testing
