// The face runtime against ONNX Runtime's CPU runtime (onnxruntime-node), one thread each, on the
// same graphs and inputs in one run: a YuNet-shaped detector at 640 × 640 (about 60,000 weights) and
// an SFace-sized embedder at 112 × 112 (about 9.7 million weights), both made by make_models.py.
// Prints, per model, our best and median wall time and processor time per run, ONNX Runtime's best and
// median, and the ratio of the medians, the largest difference between our outputs and ONNX Runtime's
// beside the largest magnitude of theirs; then the per-layer profiling lines of one run of ours, the
// convolutions' GFLOP/s and the single-thread sgemm peak of the same process.
//
//   bench_faces [runs]        (default 20 runs per model and runtime)

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <faces/graph.hpp>
#include <faces/kernels.hpp>
#include <faces/network.hpp>
#include <faces/shape.hpp>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model_peer.hpp"

namespace {

using namespace vm::faces;
namespace peer = vm::onnx_test;

constexpr int kDefaultRuns = 20;
constexpr std::uint64_t kSgemmSide = 512;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The floating-point operations of every convolution of the graph for this input, by node index.
std::map<std::size_t, double> conv_flops(const graph::Graph& g, const net::Sizes& input) {
    std::map<std::string, net::Sizes> shapes;
    std::map<std::size_t, double> flops;
    shapes[g.inputs[0].name] = input;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        graph::Graph one = g;  // the graph cut after node i gives node i's output shape
        one.nodes.resize(i + 1);
        one.outputs = {g.nodes[i].outputs[0]};
        auto s = net::shape::infer(one, input);
        if (!s || g.nodes[i].op_type != "Conv") continue;
        const auto& w = g.weights.at(g.nodes[i].inputs[1]).shape;
        const auto& y = (*s)[0];
        flops[i] = 2.0 * static_cast<double>(y[1] * y[2] * y[3] * w[1] * w[2] * w[3]);
    }
    return flops;
}

// Runs the net once with VELMORA_PROFILE set, standard error going to a file; gives its lines.
// VELMORA_PROFILE set by the caller stays set (every run then profiles, to the caller's standard error).
std::string profiled_run(const net::Net& n, const net::Tensor& input, const std::string& log) {
    const bool caller_profiles = ::getenv("VELMORA_PROFILE") != nullptr;
    ::setenv("VELMORA_PROFILE", "1", 1);
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    (void)n.run(input);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(fd);
    ::close(saved);
    if (!caller_profiles) ::unsetenv("VELMORA_PROFILE");
    std::ifstream f(log);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The largest difference between our outputs and ONNX Runtime's ("<prefix>.<k>.bin") over every input,
// and the largest magnitude of theirs; -1 for both when an output is missing or of another size.
std::pair<double, double> differences(
    const std::vector<std::pair<std::vector<std::vector<float>>, std::string>>& checks) {
    double diff = 0, largest = 0;
    for (const auto& [ours, prefix] : checks)
        for (std::size_t k = 0; k < ours.size(); ++k) {
            const auto theirs = peer::read_floats(prefix + "." + std::to_string(k) + ".bin");
            if (theirs.size() != ours[k].size()) return {-1.0, -1.0};
            for (std::size_t i = 0; i < theirs.size(); ++i) {
                diff = std::max(diff, std::fabs(static_cast<double>(ours[k][i]) - theirs[i]));
                largest = std::max(largest, std::fabs(static_cast<double>(theirs[i])));
            }
        }
    return {diff, largest};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
    if (!peer::have_python_onnx()) {
        std::fprintf(stderr, "bench_faces: /usr/bin/python3 has no onnx module (scripts/install-deps)\n");
        return 1;
    }
    const std::string dir = peer::make_temp_dir();
    if (auto e = peer::make_models("models", dir, true)) {
        std::fprintf(stderr, "bench_faces: %s\n", e->c_str());
        return 1;
    }
    const auto ort = peer::ort_modules();
    std::string jobs;
    struct Row {
        std::string name;
        double best, med, cpu, conv_gflops;
        // Our outputs for each input (the timed one first), and where ONNX Runtime's go.
        std::vector<std::pair<std::vector<std::vector<float>>, std::string>> checks;
    };
    std::string other_jobs;  // the other inputs, run once by ONNX Runtime
    std::vector<Row> rows;
    std::string profiles;
    for (const std::string name : {"yunet640", "sface112"}) {
        const std::string base = dir + "/" + name;
        std::ifstream f(base + ".onnx", std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        auto g = graph::load(bytes);
        auto n = g ? net::Net::create(std::move(*g)) : vm::unexpected(net::NetError{});
        if (!n) {
            std::fprintf(stderr, "bench_faces: %s does not load\n", name.c_str());
            return 1;
        }
        const auto sizes = peer::read_sizes(base + ".in0.shape");
        const net::Tensor input{sizes, peer::read_floats(base + ".in0.bin")};
        std::vector<double> wall;
        std::vector<std::vector<float>> outputs;
        const double cpu0 = cpu_ms();
        for (int i = 0; i < runs + 1; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto out = n->run(input);
            const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
            if (!out) {
                std::fprintf(stderr, "bench_faces: %s: %s\n", name.c_str(), out.error().message().c_str());
                return 1;
            }
            if (i > 0) wall.push_back(ms.count());  // the first run warms the allocator's pages
            if (i == runs)
                for (auto& [output, tensor] : *out) outputs.push_back(std::move(tensor.data));
        }
        const double cpu = (cpu_ms() - cpu0) / (runs + 1);
        const std::string log = profiled_run(*n, input, base + ".profile");
        const auto flops = conv_flops(n->graph(), sizes);
        double conv_ms = 0, conv_flop = 0;
        const std::regex line(R"(\[faces-cpu\] layer (\d+) Conv \S.*: ([0-9.]+) ms)");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
            const std::size_t i = std::stoul((*it)[1]);
            conv_ms += std::stod((*it)[2]);
            conv_flop += flops.count(i) ? flops.at(i) : 0;
        }
        rows.push_back({name,
                        *std::min_element(wall.begin(), wall.end()),
                        median(wall),
                        cpu,
                        conv_flop / (conv_ms * 1e6),
                        {{std::move(outputs), base + ".ort"}}});
        // The other real inputs, run once by each runtime for the comparison of outputs.
        for (int k = 1; std::ifstream(base + ".in" + std::to_string(k) + ".bin").good(); ++k) {
            const std::string in = base + ".in" + std::to_string(k);
            const auto other_sizes = peer::read_sizes(in + ".shape");
            auto out = n->run(net::Tensor{other_sizes, peer::read_floats(in + ".bin")});
            if (!out) {
                std::fprintf(stderr, "bench_faces: %s: %s\n", name.c_str(), out.error().message().c_str());
                return 1;
            }
            std::vector<std::vector<float>> other;
            for (auto& [output, tensor] : *out) other.push_back(std::move(tensor.data));
            rows.back().checks.emplace_back(std::move(other), in + ".ort");
            std::string other_dims;
            for (const auto d : other_sizes)
                other_dims += (other_dims.empty() ? "" : ",") + std::to_string(d);
            other_jobs += base + ".onnx " + in + ".bin " + other_dims + " " + in + ".ort\n";
        }
        profiles += log;
        std::string dims;
        for (const auto s : sizes) dims += (dims.empty() ? "" : ",") + std::to_string(s);
        jobs += base + ".onnx " + base + ".in0.bin " + dims + " " + base + ".ort\n";
    }
    std::map<std::string, std::pair<double, double>> theirs;
    if (ort) {
        std::ofstream(dir + "/jobs.txt") << jobs;
        if (auto out = peer::run_ort(*ort, dir + "/jobs.txt", runs)) {
            std::stringstream s(*out);
            std::string model;
            double best = 0, med = 0;
            while (s >> model >> best >> med) {
                theirs[model.substr(model.rfind('/') + 1, model.size() - model.rfind('/') - 6)] = {best, med};
            }
        }
        std::ofstream(dir + "/others.txt") << other_jobs;
        if (!other_jobs.empty() && !peer::run_ort(*ort, dir + "/others.txt"))
            std::fprintf(stderr, "bench_faces: ONNX Runtime failed on the other inputs\n");
    } else {
        std::fprintf(stderr, "bench_faces: onnxruntime-node is not installed; no peer figures\n");
    }
    // The single-thread sgemm peak: a 512 × 512 × 512 product through the kernels' wrapper.
    const std::vector<float> a(kSgemmSide * kSgemmSide, 0.5f), b(kSgemmSide * kSgemmSide, 0.25f);
    std::vector<float> c(kSgemmSide * kSgemmSide);
    double gemm_best = 1e30;
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        (void)net::kernels::multiply(a, b, c, kSgemmSide, kSgemmSide, kSgemmSide);
        gemm_best = std::min(
            gemm_best,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double peak = 2.0 * kSgemmSide * kSgemmSide * kSgemmSide / (gemm_best * 1e6);

    std::printf("%s", profiles.c_str());
    std::printf("\n%-10s %10s %10s %10s %10s %10s %8s %12s %11s %11s %7s\n", "model", "ours best", "ours med",
                "ours cpu", "ORT best", "ORT med", "ratio", "conv GFLOP/s", "max |diff|", "ORT max",
                "inputs");
    for (const auto& r : rows) {
        const auto t = theirs.find(r.name);
        const double tb = t == theirs.end() ? 0 : t->second.first,
                     tm = t == theirs.end() ? 0 : t->second.second;
        const auto [diff, largest] = t == theirs.end() ? std::pair{-1.0, -1.0} : differences(r.checks);
        std::printf("%-10s %8.2fms %8.2fms %8.2fms %8.2fms %8.2fms %7.2fx %12.2f %11.3g %11.3g %7zu\n",
                    r.name.c_str(), r.best, r.med, r.cpu, tb, tm, tm > 0 ? r.med / tm : 0.0, r.conv_gflops,
                    diff, largest, r.checks.size());
    }
    std::printf("single-thread sgemm %llu^3: %.2f GFLOP/s\n", static_cast<unsigned long long>(kSgemmSide),
                peak);
    peer::remove_dir(dir);
    return 0;
}
