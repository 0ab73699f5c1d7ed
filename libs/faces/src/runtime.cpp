/*
 * Turns a model file into a ready network and uses it to map one face picture to a vector of unit
 * length. Loading refuses a model whose input or output shape disagrees with its manifest, so a
 * mismatch shows before the first picture is run. Embedding then normalises the pixels, runs the
 * network and scales its answer, reporting trouble as an error value with a kind. The self-test
 * goes through that same embedding path with generated pictures, and its result can be written as
 * JSON.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/read_capped.hpp>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstring>
#include <faces/gradient.hpp>
#include <faces/network.hpp>
#include <faces/onnx.hpp>
#include <faces/runtime.hpp>
#include <faces/shape.hpp>
#include <new>

namespace vm::faces::runtime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChannels = 3;
constexpr double kMinNorm = 1e-9;
// Must not be zero: the shifts and xors in noise_picture would then yield zero for ever.
constexpr std::uint32_t kNoiseSeed = 0x2545F491;
// Both limits apply to the dot product of two unit vectors, where 1 means the same direction. A
// value between them, such as 0.9997, passes neither check.
constexpr float kSamePicture = 0.9999F;
constexpr float kDifferentPictures = 0.9995F;

vm::unexpected<RuntimeError> fail(RuntimeError::Kind kind, std::string message) {
    return vm::unexpected(RuntimeError{kind, std::move(message)});
}
vm::unexpected<RuntimeError> load_error(std::string message) {
    return fail(RuntimeError::Kind::Load, std::move(message));
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Result<std::vector<std::uint8_t>> read_model(const std::string& path) {
    auto bytes = base::read_capped_bytes(path, onnx::kMaxModelBytes);
    if (!bytes) {
        const base::ReadFailure& failure = bytes.error();
        // The text spells out the limit, so a change to onnx::kMaxModelBytes has to be carried
        // into both copies of this message.
        if (failure.kind == base::ReadFailure::Kind::TooLarge ||
            failure.kind == base::ReadFailure::Kind::Grew)
            return load_error("the model file is empty or exceeds 512 MiB");
        return load_error(failure.text());
    }
    // An empty file reads without a failure, so it needs its own test.
    if (bytes->empty()) return load_error("the model file is empty or exceeds 512 MiB");
    return std::move(*bytes);
}

// Fills the buffer from a fixed xorshift sequence, so a given size yields the same bytes on every
// call.
std::vector<std::uint8_t> noise_picture(std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    std::uint32_t state = kNoiseSeed;
    for (auto& b : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state >> 8);
    }
    return out;
}

// For vectors of unit length, as embed returns them, this is the cosine of the angle between them.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0.0F;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

std::string RuntimeError::text() const {
    switch (kind) {
        case Kind::Load:
            return "the model could not be loaded: " + message;
        case Kind::Run:
            return "the model failed while running: " + message;
        case Kind::Input:
            // Input messages are complete sentences already and go out without a prefix.
            break;
    }
    return message;
}

Result<Embedder> Embedder::load(const std::string& path, const ModelManifest& manifest) {
    const auto* output = std::get_if<OutputSpec::Embedding>(&manifest.output.value);
    // Null when the manifest describes some other kind of output; this is settled before the file
    // is read.
    if (output == nullptr) return load_error("this is not a recognition model");
    const auto start = Clock::now();
    if (auto c = manifest::validate(manifest); !c) return load_error(c.error().text());
    auto bytes = read_model(path);
    if (!bytes) return vm::unexpected(bytes.error());
    auto g = graph::load(*bytes);
    if (!g) return load_error(g.error().message());
    // Frees the file's bytes before the network is built, which keeps peak memory down; nothing
    // after this may read them.
    bytes->clear();
    bytes->shrink_to_fit();
    if (g->inputs.empty()) return load_error("no input");
    const std::uint64_t w = manifest.input.width, h = manifest.input.height;
    const std::vector<std::uint64_t>& in = g->inputs.front().sizes;
    const std::uint64_t wanted[] = {1, kChannels, h, w};
    bool fits = in.size() == 4;
    // A size of 0 in the graph matches whatever the manifest asks for; other sizes must be equal.
    for (std::size_t k = 0; fits && k < 4; ++k) fits = in[k] == 0 || in[k] == wanted[k];
    if (!fits) return load_error("the graph input differs from the manifest's [1,3,H,W]");
    auto built = net::Net::create(std::move(*g));
    if (!built) return load_error(built.error().message());
    auto shapes = net::shape::infer(built->graph(), {1, kChannels, h, w});
    if (!shapes) return load_error(shapes.error().message());
    bool one = shapes->size() == 1 && !shapes->front().empty() && shapes->front().front() == 1;
    if (one) {
        // Only the total count matters once the leading size is 1: for a dimension of 512, both
        // {1,512} and {1,512,1,1} pass, while {512} was already refused above.
        const auto n = net::shape::elements(shapes->front());
        one = n && *n == output->dim;
    }
    if (!one) return load_error("the graph output differs from the manifest's embedding dimension");
    Embedder e;
    e.net_ = std::make_shared<const net::Net>(std::move(*built));
    e.manifest_ = manifest;
    e.width_ = manifest.input.width;
    e.height_ = manifest.input.height;
    e.dim_ = output->dim;
    e.load_ms_ = ms_since(start);
    return e;
}

// Expects interleaved RGB rows without padding, exactly width × height × 3 bytes, and returns dim_
// values scaled to length 1.
Result<std::vector<float>> Embedder::embed(std::span<const std::uint8_t> crop) const {
    const std::size_t pixels = std::size_t{width_} * height_;
    if (crop.size() != pixels * kChannels)
        return fail(RuntimeError::Kind::Input, "the face picture is not the size the model wants");
    const InputSpec& in = manifest_.input;
    std::vector<float> planes(pixels * kChannels);
    for (std::size_t c = 0; c < kChannels; ++c) {
        // For a model that doesn't take RGB the channel order is reversed: planes 0, 1, 2 read
        // crop channels 2, 1, 0. The mean and std are indexed by plane, so they follow the model's
        // order, not the crop's.
        const std::size_t source = in.colour == Colour::Rgb ? c : kChannels - 1 - c;
        float* plane = &planes[c * pixels];
        for (std::size_t k = 0; k < pixels; ++k)
            plane[k] = (static_cast<float>(crop[k * kChannels + source]) - in.mean[c]) / in.std[c];
    }
    auto input = net::Tensor::make({1, kChannels, height_, width_}, std::move(planes));
    if (!input) return fail(RuntimeError::Kind::Input, input.error().message());
    auto outputs = net_->run(std::move(*input));
    if (!outputs) return fail(RuntimeError::Kind::Run, outputs.error().message());
    if (outputs->size() != 1) return fail(RuntimeError::Kind::Run, "the model must give one embedding");
    std::vector<float> values = std::move(outputs->front().second.data);
    if (values.size() != dim_)
        return fail(RuntimeError::Kind::Run,
                    fmt::format("the model gave {} numbers per face, not the {} its description says",
                                values.size(), dim_));
    // Must come before the scaling, since a single NaN or infinity would spoil the norm and with
    // it every value.
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
        return fail(RuntimeError::Kind::Run, "the model gave numbers that are not finite");
    // Summed in double, where the square of even the largest float can't overflow.
    double squares = 0.0;
    for (const float v : values) squares += static_cast<double>(v) * static_cast<double>(v);
    const double norm = std::sqrt(squares);
    // Guards the division below against a zero or vanishing length. As an example of the scaling,
    // (3, 4) has norm 5 and becomes (0.6, 0.8).
    if (!std::isfinite(norm) || norm < kMinNorm)
        return fail(RuntimeError::Kind::Run, "the model gave an all-zero face");
    for (float& v : values) v = static_cast<float>(static_cast<double>(v) / norm);
    return values;
}

SelfTest Embedder::self_test() const {
    SelfTest t;
    t.load_ms = load_ms_;
    t.dimension = dim_;
    const std::vector<std::uint8_t> noise = noise_picture(std::size_t{width_} * height_ * kChannels);
    const std::vector<std::uint8_t> ramp = gradient_picture(width_, height_);
    // The first two runs share a picture to test repeatability; the third is compared with the
    // first to show that the output depends on the input.
    const std::vector<std::uint8_t>* pictures[] = {&noise, &noise, &ramp};
    std::vector<Result<std::vector<float>>> runs;
    std::vector<double> times;
    for (const auto* p : pictures) {
        const auto start = Clock::now();
        runs.push_back(embed(*p));
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    // The median of three, so one slow run, such as a cold first one, doesn't set the figure.
    t.embed_ms = times[times.size() / 2];
    const auto failed = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return !r; });
    if (failed != runs.end()) {
        t.checks.emplace_back("runs: " + failed->error().text(), false);
    } else {
        // Reached only when all three runs succeeded, so dereferencing them is valid.
        const auto &e1 = *runs[0], &e2 = *runs[1], &e3 = *runs[2];
        t.checks.emplace_back(fmt::format("gives {} finite numbers per face", e1.size()), true);
        t.checks.emplace_back("gives the same face for the same picture", dot(e1, e2) > kSamePicture);
        t.checks.emplace_back("gives different faces for different pictures",
                              dot(e1, e3) < kDifferentPictures);
    }
    // Both branches above add at least one check, so this never passes on an empty list.
    t.ok = std::all_of(t.checks.begin(), t.checks.end(), [](const auto& c) { return c.second; });
    return t;
}

// Each check becomes a two-element array of text and result, in the order the checks were made.
json::Value SelfTest::to_json() const {
    json::Array list;
    list.reserve(checks.size());
    for (const auto& [text, passed] : checks) {
        json::Array pair;
        pair.reserve(2);
        pair.emplace_back(text);
        pair.emplace_back(passed);
        list.emplace_back(std::move(pair));
    }
    json::Object o;
    o.set("checks", std::move(list));
    o.set("dimension", dimension);
    o.set("embedMs", embed_ms);
    o.set("loadMs", load_ms);
    o.set("ok", ok);
    return o;
}

}  // namespace vm::faces::runtime
