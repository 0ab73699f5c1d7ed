/*
 * Loads an ONNX model from disk and turns its graph into a net::Net, refusing whatever falls
 * outside a small set of layers. Control runs from the file bytes through the decoder to Reader,
 * which walks the nodes once in their stored order, so a node can read only what earlier nodes
 * made. Each layer becomes one op that refers to its inputs by value number, where 0 is the
 * network input and op i makes value i + 1. Concat and LeakyRelu get no op of their own: a Concat
 * waits until a convolution reads it, and a LeakyRelu is folded into the convolution just before
 * it. Failures travel back as NetError values, including failed buffer and weight allocations.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <denoise/onnx.hpp>
#include <new>
#include <string>
#include <system_error>

namespace vm::denoise::onnx {

namespace {

using onnx_proto::AttributeProto;
using onnx_proto::NodeProto;

constexpr std::int32_t kFloatType = 1;
constexpr std::size_t kSmallKernel = 1;
constexpr std::size_t kLargeKernel = 3;
constexpr std::size_t kUpKernel = 2;
constexpr std::int64_t kBlockSize = 2;
// Tensors are laid out as batch, channels, height, width, so axis 1 is the channels. The
// comparison is literal: the same axis written as -3 is refused.
constexpr std::int64_t kChannelAxis = 1;
constexpr std::size_t kConcatInputs = 2;

// For input that is broken or contradicts itself, and also for file and memory errors;
// unsupported() is for models that may be well formed but use something this reader does not
// handle.
vm::unexpected<NetError> invalid(std::string text) {
    return vm::unexpected(NetError::invalid(std::move(text)));
}

vm::unexpected<NetError> unsupported(std::string text) {
    return vm::unexpected(NetError::unsupported(std::move(text)));
}

std::string system_text(int error) {
    return std::generic_category().message(error);
}

struct Allowed {
    std::string_view op;
    std::vector<std::string_view> attributes;
};

// The attributes a node of each operator may carry. Being listed only means that the name is
// known; the handler still checks the value. An attribute outside the list stops the read, so that
// nothing which could change a layer's result is silently ignored. LeakyRelu is absent because
// merge() consumes it before the main loop sees it.
const std::vector<Allowed>& operator_table() {
    static const std::vector<Allowed> table{
        {"Conv", {"kernel_shape", "pads", "strides", "dilations", "group", "auto_pad"}},
        {"ConvTranspose",
         {"kernel_shape", "pads", "strides", "dilations", "group", "output_padding", "auto_pad"}},
        {"MaxPool",
         {"kernel_shape", "pads", "strides", "dilations", "ceil_mode", "storage_order", "auto_pad"}},
        {"DepthToSpace", {"blocksize", "mode"}},
        {"Concat", {"axis"}},
    };
    return table;
}

// True for an empty list, so a caller that needs a certain length has to check it separately, as
// conv() does for its pads.
bool all_equal(const std::vector<std::int64_t>& values, std::int64_t v) {
    return std::all_of(values.begin(), values.end(), [v](std::int64_t x) { return x == v; });
}

// A missing attribute counts as a match, so v has to be the default that ONNX gives the attribute:
// 1 for group, 0 for ceil_mode and storage_order.
bool int_is(std::span<const AttributeProto> attrs, std::string_view name, std::int64_t v) {
    const auto* a = attr(attrs, name);
    return !a || a->i == v;
}

// NOTSET is the ONNX default and means that the explicit pads apply. The other modes would derive
// the padding from the input size, which the pads checks can't see.
bool no_auto_pad(std::span<const AttributeProto> attrs) {
    const auto* a = attr(attrs, "auto_pad");
    return !a || a->s.empty() || a->s == "NOTSET";
}

std::vector<float> zeros(std::size_t n) {
    return std::vector<float>(n, 0.0f);
}

// The state of one read: values made so far, the pending joins and the readers of every name.
class Reader {
  public:
    // Keeps a reference, and readers_ and initializers_ point into the graph too, so the graph
    // must outlive the Reader and stay unchanged.
    explicit Reader(const onnx_proto::Graph& g) : graph_(g) {}

    vm::expected<net::Net, NetError> run();

  private:
    using Result = vm::expected<void, NetError>;

    Result conv(const NodeProto& node, std::size_t& at);
    Result conv_transpose(const NodeProto& node, std::size_t& at);
    Result max_pool(const NodeProto& node);
    Result depth_to_space(const NodeProto& node);
    Result concat(const NodeProto& node);

    // Looks only at finished values. The name of a pending Concat is not among them, so a pool, a
    // transposed convolution or another Concat that reads a join fails here.
    vm::expected<std::size_t, NetError> produced(const NodeProto& node, const std::string& name) const {
        const auto it = values_.find(name);
        if (it == values_.end())
            return invalid(fmt::format("`{}` reads `{}`, which nothing makes", node.op_type, name));
        return it->second;
    }
    static const std::string& input0(const NodeProto& node) {
        // Static because the function returns a reference; a node without inputs then yields an
        // empty name instead of an access past the end of the vector.
        static const std::string kNone;
        return node.input.empty() ? kNone : node.input[0];
    }
    // The slope of a LeakyRelu that follows node `at` and reads only it; moves `at` past it and gives
    // its output name.
    vm::expected<std::optional<float>, NetError> merge(std::size_t& at, std::string& output);
    // Call it after the op is pushed: the number stored is ops_.size(), so the first op gives
    // value 1 and 0 stays with the network input. The name is checked again, although run() has
    // checked the node's own output, because merge() may have replaced it with the LeakyRelu's
    // output.
    Result produce(const std::string& name) {
        if (name.empty() || values_.contains(name) || joins_.contains(name)) {
            return invalid("a layer has missing, repeated or multiple outputs");
        }
        values_.emplace(name, ops_.size());
        return {};
    }

    const onnx_proto::Graph& graph_;
    Initializers initializers_;
    // How often each name is read, counting a node that reads it twice as two and the graph output
    // as one more. The keys are views of strings owned by the graph.
    std::unordered_map<std::string_view, std::size_t> readers_;
    std::unordered_map<std::string, std::size_t> values_;
    // Concat results waiting for their convolution, as the value numbers of the first and second
    // input in channel order.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> joins_;
    std::vector<net::Op> ops_;
    // Numbers taken from weights and biases so far, over the whole network. A tensor read by two
    // layers counts twice, as each layer gets its own copy.
    std::uint64_t total_ = 0;
};

vm::expected<std::optional<float>, NetError> Reader::merge(std::size_t& at, std::string& output) {
    const auto& nodes = graph_.node;
    const std::string& name = nodes[at].output[0];
    if (at + 1 >= nodes.size()) return std::optional<float>{};
    const NodeProto& next = nodes[at + 1];
    const auto readers = readers_.find(name);
    // Folding drops the value before the activation, so it is done only if nothing else needs that
    // value. If a second node or the graph output reads it too, the LeakyRelu stays in the node
    // list and run() refuses it as an unknown operator.
    if (next.op_type != "LeakyRelu" || next.input.empty() || next.input[0] != name ||
        readers == readers_.end() || readers->second != 1) {
        return std::optional<float>{};
    }
    if (next.input.size() != 1 || next.output.size() != 1 ||
        std::any_of(next.attribute.begin(), next.attribute.end(),
                    [](const AttributeProto& a) { return a.name != "alpha"; })) {
        return invalid("malformed LeakyRelu");
    }
    const auto* alpha = attr(next.attribute, "alpha");
    // The caller's loop variable moves on to the LeakyRelu, and the loop's own increment then
    // steps past it. The name in front of the activation is never entered in values_.
    ++at;
    output = next.output[0];
    return std::optional<float>(alpha ? alpha->f : kDefaultLeakySlope);
}

Reader::Result Reader::conv(const NodeProto& node, std::size_t& at) {
    auto w = weights_of(node, initializers_, total_);
    if (!w) return vm::unexpected(w.error());
    const auto dims = four(w->dims);
    if (!dims) return vm::unexpected(dims.error());
    // A Conv stores its weights with the output channels first; ConvTranspose has the two channel
    // counts the other way round.
    const auto [out, in, kh, kw] = *dims;
    if (kh != kw || (kh != kSmallKernel && kh != kLargeKernel)) {
        return unsupported(fmt::format("a {} × {} convolution", kh, kw));
    }
    const auto& a = node.attribute;
    const std::vector<std::int64_t> unit{1, 1};
    if (ints_or(a, "strides", unit) != unit || ints_or(a, "dilations", unit) != unit ||
        !int_is(a, "group", 1)) {
        return unsupported("a convolution with strides, dilation or groups");
    }
    const std::int64_t k = static_cast<std::int64_t>(kh);
    // The attribute is optional in ONNX, because the weight dimensions already give the kernel
    // size; if present, it has to agree with them.
    if (attr(a, "kernel_shape") && attr(a, "kernel_shape")->ints != std::vector<std::int64_t>{k, k}) {
        return invalid("kernel shape does not match the weights");
    }
    const auto pads = ints_or(a, "pads", {0, 0, 0, 0});
    // k / 2 is 0 for a 1 × 1 kernel and 1 for 3 × 3, which keeps the size: 64 + 2 * 1 - 3 + 1 =
    // 64. Absent pads mean zeros, so they pass for 1 × 1 only. The length test is needed because
    // all_equal() accepts an empty list.
    if (pads.size() != 4 || !all_equal(pads, k / 2) || !no_auto_pad(a)) {
        return unsupported("a convolution that is not padded to keep its size");
    }
    std::size_t main = 0;
    std::optional<std::size_t> joined;
    // A join becomes the two inputs of this op. Both numbers are copied out before the erase,
    // which invalidates the iterator. Erasing loses nothing, since concat() admits only results
    // with a single reader, and it lets run() tell that every join was used.
    if (const auto join = joins_.find(input0(node)); join != joins_.end()) {
        main = join->second.first;
        joined = join->second.second;
        joins_.erase(join);
    } else {
        auto v = produced(node, input0(node));
        if (!v) return vm::unexpected(v.error());
        main = *v;
    }
    std::string output = node.output[0];
    auto slope = merge(at, output);
    if (!slope) return vm::unexpected(slope.error());
    // A layer without a bias gets one zero per output channel. produce() has to follow this push,
    // as it numbers the value by the count of ops.
    ops_.push_back(net::Conv{main, joined, std::move(w->values), w->bias ? std::move(*w->bias) : zeros(out),
                             *slope, in, out, kh});
    return produce(output);
}

Reader::Result Reader::conv_transpose(const NodeProto& node, std::size_t& at) {
    auto w = weights_of(node, initializers_, total_);
    if (!w) return vm::unexpected(w.error());
    const auto dims = four(w->dims);
    if (!dims) return vm::unexpected(dims.error());
    const auto [in, out, kh, kw] = *dims;
    const auto& a = node.attribute;
    const std::vector<std::int64_t> unit{1, 1}, two{2, 2};
    const auto* output_padding = attr(a, "output_padding");
    // A side of 2 with stride 2 and no padding doubles the size without overlap: (32 - 1) * 2 + 2
    // = 64. Strides have to be written in the file, because their absence means 1, which differs
    // from the required 2.
    if (kh != kUpKernel || kw != kUpKernel || ints_or(a, "strides", unit) != two ||
        !all_equal(ints_or(a, "pads", {0, 0, 0, 0}), 0) || ints_or(a, "dilations", unit) != unit ||
        !int_is(a, "group", 1) || (output_padding && !all_equal(output_padding->ints, 0))) {
        return unsupported("a transposed convolution other than 2 × 2 with stride 2");
    }
    if (!no_auto_pad(a)) return unsupported("transposed convolution auto padding");
    if (attr(a, "kernel_shape") && attr(a, "kernel_shape")->ints != two) {
        return invalid("transposed kernel shape does not match the weights");
    }
    auto input = produced(node, input0(node));
    if (!input) return vm::unexpected(input.error());
    std::string output = node.output[0];
    auto slope = merge(at, output);
    if (!slope) return vm::unexpected(slope.error());
    ops_.push_back(net::ConvTranspose{*input, std::move(w->values),
                                      w->bias ? std::move(*w->bias) : zeros(out), *slope, in, out});
    return produce(output);
}

Reader::Result Reader::max_pool(const NodeProto& node) {
    const auto& a = node.attribute;
    const std::vector<std::int64_t> two{2, 2};
    const auto* kernel = attr(a, "kernel_shape");
    const auto* strides = attr(a, "strides");
    // Strides are required here as well, since ONNX takes 1 when they are missing. With ceil_mode
    // 0 an odd size rounds down: a side of 5 gives 2.
    if (!kernel || kernel->ints != two || !strides || strides->ints != two ||
        !all_equal(ints_or(a, "pads", {0, 0, 0, 0}), 0) ||
        ints_or(a, "dilations", {1, 1}) != std::vector<std::int64_t>{1, 1} || !int_is(a, "ceil_mode", 0) ||
        !int_is(a, "storage_order", 0) || !no_auto_pad(a)) {
        return unsupported("a max-pool other than 2 × 2 with stride 2");
    }
    auto input = produced(node, input0(node));
    if (!input) return vm::unexpected(input.error());
    ops_.push_back(net::MaxPool{*input});
    return produce(node.output[0]);
}

Reader::Result Reader::depth_to_space(const NodeProto& node) {
    const auto* block = attr(node.attribute, "blocksize");
    const auto* mode = attr(node.attribute, "mode");
    // The mode must be present, because ONNX assumes DCR without it, and that order takes the
    // channels apart differently from CRD.
    if (!block || block->i != kBlockSize || !mode || mode->s != "CRD") {
        return unsupported("depth-to-space other than block size 2 in CRD order");
    }
    auto input = produced(node, input0(node));
    if (!input) return vm::unexpected(input.error());
    ops_.push_back(net::DepthToSpace{*input});
    return produce(node.output[0]);
}

// Adds no op and no value, only a pending join. The first reader count is exact because run()
// counts the whole graph before it handles any node.
Reader::Result Reader::concat(const NodeProto& node) {
    const auto* axis = attr(node.attribute, "axis");
    if (!axis || axis->i != kChannelAxis) return unsupported("Concat on another axis than the channels");
    if (node.input.size() != kConcatInputs) return unsupported("Concat of other than two tensors");
    const auto readers = readers_.find(node.output[0]);
    if (readers == readers_.end() || readers->second != 1) {
        return unsupported("a Concat that is read by more than one layer");
    }
    auto first = produced(node, node.input[0]);
    if (!first) return vm::unexpected(first.error());
    auto second = produced(node, node.input[1]);
    if (!second) return vm::unexpected(second.error());
    joins_.emplace(node.output[0], std::pair{*first, *second});
    return {};
}

vm::expected<net::Net, NetError> Reader::run() {
    for (const auto& t : graph_.initializer) {
        // Duplicates are refused, since a layer could not tell which of two tensors its weight
        // name means.
        if (!initializers_.emplace(t.name, &t).second) return invalid("duplicate initializer names");
    }
    const onnx_proto::ValueInfoProto* input = nullptr;
    std::size_t real_inputs = 0;
    for (const auto& v : graph_.input) {
        // Some ONNX files list their weights among the graph inputs too; those are skipped, so
        // that just the real input is counted.
        if (initializers_.contains(v.name)) continue;
        ++real_inputs;
        input = &v;
    }
    if (real_inputs != 1 || graph_.output.size() != 1) return unsupported("not one input and one output");
    if (!input->channels) return unsupported("the input's channel count is not written in the file");
    for (const auto& node : graph_.node) {
        for (const auto& name : node.input) ++readers_[name];
    }
    const std::string& output = graph_.output[0].name;
    // The graph output counts as a reader, so merge() won't fold away a value that the network has
    // to return.
    ++readers_[output];
    values_.emplace(input->name, 0);
    for (std::size_t at = 0; at < graph_.node.size(); ++at) {
        const NodeProto& node = graph_.node[at];
        // The handlers use node.output[0] without a check of their own, so this test has to come
        // first. It also keeps a later node from redefining a name that earlier nodes have already
        // resolved.
        if (node.output.size() != 1 || node.output[0].empty() || values_.contains(node.output[0]) ||
            joins_.contains(node.output[0])) {
            return invalid("a layer has missing, repeated or multiple outputs");
        }
        const auto& table = operator_table();
        const auto known =
            std::find_if(table.begin(), table.end(), [&](const Allowed& a) { return a.op == node.op_type; });
        // Runs before the operator itself is tested, so an unknown operator that has attributes is
        // reported through its attribute, and one without them through its name.
        for (const auto& a : node.attribute) {
            if (known == table.end() || std::find(known->attributes.begin(), known->attributes.end(),
                                                  a.name) == known->attributes.end()) {
                return unsupported("an unknown operator attribute");
            }
        }
        if (known == table.end()) return unsupported(fmt::format("the `{}` operator", node.op_type));
        Result done;
        if (node.op_type == "Conv") {
            done = conv(node, at);
        } else if (node.op_type == "ConvTranspose") {
            done = conv_transpose(node, at);
        } else if (node.op_type == "MaxPool") {
            done = max_pool(node);
        } else if (node.op_type == "DepthToSpace") {
            done = depth_to_space(node);
        } else {
            done = concat(node);
        }
        if (!done) return vm::unexpected(done.error());
    }
    // Catches a Concat whose one reader is the graph output: it passes the reader count in
    // concat(), but no convolution ever takes it out of joins_.
    if (!joins_.empty()) return unsupported("a Concat whose result no convolution reads");
    const auto last = values_.find(output);
    // The newest value has the number ops_.size(): after three ops the output must be value 3.
    // Layers after the one that makes the output are therefore refused.
    if (last == values_.end() || last->second != ops_.size())
        return unsupported("the output is not the last layer");
    return net::Net::create(static_cast<std::size_t>(*input->channels), std::move(ops_));
}

// The numbers of one tensor, checked against its dimensions.
vm::expected<std::vector<float>, NetError> numbers(const onnx_proto::TensorProto& t,
                                                   std::vector<std::int64_t>& dims) {
    if (t.data_type != kFloatType) return unsupported("weights that are not 32-bit floats");
    std::uint64_t product = 1;
    for (std::int64_t d : t.dims) {
        // A negative size is caught before the cast would make it huge, and the overflow test
        // keeps a wrapped product from passing as a small one. For {64, 3, 3, 3} the product is
        // 1728; with no dimensions it stays 1, a single number.
        if (d < 0 || __builtin_mul_overflow(product, static_cast<std::uint64_t>(d), &product)) {
            return invalid("a tensor with a negative or huge size");
        }
    }
    if (product > net::kMaxWeights) return invalid("a tensor with too many numbers");
    const bool raw = !t.raw_data.empty();
    // The numbers may sit in raw bytes or in the float list, but not in both, as nothing would say
    // which to use. Raw bytes must make up whole floats: 1728 numbers take 6912 bytes.
    if (raw && (!t.float_data.empty() || t.raw_data.size() % sizeof(float) != 0)) {
        return invalid("ambiguous or truncated tensor data");
    }
    const std::size_t count = raw ? t.raw_data.size() / sizeof(float) : t.float_data.size();
    if (count != product) return invalid("tensor data does not match its dimensions");
    dims = t.dims;
    // Both branches allocate, one to decode and one to copy the list, so both are inside the try
    // and lack of memory comes back as an error.
    try {
        return raw ? floats(t.raw_data) : t.float_data;
    } catch (const std::bad_alloc&) {
        return invalid("not enough memory for weights");
    }
}

vm::expected<void, NetError> add_to_total(std::uint64_t& total, std::size_t count) {
    // On overflow the builtin stores the wrapped sum, which could look small. Setting the maximum
    // instead makes the next comparison fail.
    if (__builtin_add_overflow(total, count, &total)) total = UINT64_MAX;
    if (total > net::kMaxWeights) return invalid("the network has too many weights");
    return {};
}

}  // namespace

// Gives the first match if a name is repeated, or null if there is none. The pointer leads into
// attrs and is valid only as long as that storage is.
const AttributeProto* attr(std::span<const AttributeProto> attrs, std::string_view name) {
    for (const auto& a : attrs) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// The fallback stands in only for a missing attribute; one that is present with an empty list is
// returned empty.
std::vector<std::int64_t> ints_or(std::span<const AttributeProto> attrs, std::string_view name,
                                  std::vector<std::int64_t> fallback) {
    const auto* a = attr(attrs, name);
    return a ? a->ints : fallback;
}

std::vector<float> floats(std::span<const std::uint8_t> raw) {
    std::vector<float> out(raw.size() / sizeof(float));
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t bits = 0;
        // Copies byte by byte because the raw data need not be aligned for a float. ONNX stores it
        // in little-endian order, so big-endian machines swap: the bytes 00 00 80 3F are
        // 0x3F800000, which is 1.0.
        std::memcpy(&bits, raw.data() + i * sizeof(float), sizeof bits);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

// With each side between 1 and kMaxWeightSide, the casts to size_t can't change a value, and
// zero-sized kernels or channel counts don't reach the layer code.
vm::expected<std::array<std::size_t, 4>, NetError> four(std::span<const std::int64_t> dims) {
    if (dims.size() != 4 ||
        std::any_of(dims.begin(), dims.end(), [](std::int64_t d) { return d < 1 || d > kMaxWeightSide; })) {
        return invalid("a weight tensor that is not four-dimensional");
    }
    return std::array<std::size_t, 4>{static_cast<std::size_t>(dims[0]), static_cast<std::size_t>(dims[1]),
                                      static_cast<std::size_t>(dims[2]), static_cast<std::size_t>(dims[3])};
}

// Input 0 is the data, 1 the weights and 2 the optional bias. total grows with both tensors, so
// the limit covers all layers together and not just this one.
vm::expected<Weights, NetError> weights_of(const NodeProto& node, const Initializers& initializers,
                                           std::uint64_t& total) {
    constexpr std::size_t kWeightInput = 1, kBiasInput = 2;
    if (node.input.size() <= kWeightInput || node.input[kWeightInput].empty()) {
        return invalid(fmt::format("`{}` without its weights", node.op_type));
    }
    auto tensor_named =
        [&](const std::string& name) -> vm::expected<const onnx_proto::TensorProto*, NetError> {
        const auto it = initializers.find(name);
        // A name that is not an initializer has no numbers in the file; it would have to come from
        // another node at run time.
        if (it == initializers.end())
            return unsupported(fmt::format("weights that are computed (`{}`)", name));
        return it->second;
    };
    Weights w;
    auto weights = tensor_named(node.input[kWeightInput]);
    if (!weights) return vm::unexpected(weights.error());
    auto values = numbers(**weights, w.dims);
    if (!values) return vm::unexpected(values.error());
    w.values = std::move(*values);
    auto added = add_to_total(total, w.values.size());
    if (!added) return vm::unexpected(added.error());
    if (node.input.size() > kBiasInput) {
        auto bias = tensor_named(node.input[kBiasInput]);
        if (!bias) return vm::unexpected(bias.error());
        std::vector<std::int64_t> bias_dims;
        auto bias_values = numbers(**bias, bias_dims);
        if (!bias_values) return vm::unexpected(bias_values.error());
        auto bias_added = add_to_total(total, bias_values->size());
        if (!bias_added) return vm::unexpected(bias_added.error());
        if (bias_dims.size() != 1 || bias_values->empty())
            return invalid("a bias tensor must be a nonempty vector");
        w.bias = std::move(*bias_values);
    }
    return w;
}

vm::expected<net::Net, NetError> read_graph(const onnx_proto::Graph& graph) {
    return Reader(graph).run();
}

vm::expected<net::Net, NetError> read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return invalid(system_text(errno));
    // Closes the descriptor on every return path below. The error texts are built from errno
    // before this destructor runs, so close() can't change them.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return invalid(system_text(errno));
    // The size is only a first guess for the buffer, and lets a file that is plainly too large be
    // refused before memory is taken for it.
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length > onnx_proto::kMaxModelBytes) return invalid("model file too large");
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return invalid("not enough memory to load the model");
    }
    // A file that grew since fstat is read one byte past the limit, which the decoder refuses.
    std::size_t filled = 0;
    for (;;) {
        // Makes room before each read, because a read of zero bytes returns 0 and would look like
        // the end of the file. A file of 10000 bytes fills the buffer in one or more reads, then
        // the buffer doubles and the next read returns 0. An initial size of 0 starts at 4096.
        if (filled == buffer.size()) {
            if (buffer.size() > onnx_proto::kMaxModelBytes) break;
            try {
                buffer.resize(std::min<std::size_t>(std::max<std::size_t>(buffer.size() * 2, 4096),
                                                    onnx_proto::kMaxModelBytes + 1));
            } catch (const std::bad_alloc&) {
                return invalid("not enough memory to load the model");
            }
        }
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return invalid(system_text(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // Cuts off the unused tail, which would otherwise reach the decoder as zero bytes after the
    // model.
    buffer.resize(filled);
    auto graph = onnx_proto::decode(buffer);
    if (!graph) return vm::unexpected(graph.error());
    return read_graph(*graph);
}

}  // namespace vm::denoise::onnx
