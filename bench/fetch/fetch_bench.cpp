// Downloads over loopback against curl, and sha256_file against sha256sum, measured side by side.
//
// One server process (forked before any thread starts) serves a 256 MiB file over plain HTTP and over
// HTTPS with the test PKI's leaf; this process then fetches it in turns with download_url (size and
// SHA-256 pinned: transfer, synchronisation and verification) and with curl (transfer only, told of
// the test authority). Wall time is the best of the runs; processor time is that of the client alone
// (this process for ours, the reaped curl for curl's).
//
//   bench_fetch [runs]

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fetch/download.hpp>
#include <fetch/sha256.hpp>
#include <filesystem>
#include <string>

#include "fetch_support.hpp"
#include "peer_process.hpp"
#include "scripted_server.hpp"

namespace {

namespace t = vm::fetch::test;
namespace fs = std::filesystem;
using vm::bench::Clock;
using vm::bench::ms_since;

constexpr std::size_t kTransferBytes = std::size_t{256} << 20;
constexpr std::size_t kHashBytes = std::size_t{1} << 30;
constexpr std::size_t kMiB = 1 << 20;

double cpu_ms(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
    double wall_ms = 1e300;
    double cpu_ms = 0;
};

void keep_best(Timing& best, double wall, double cpu) {
    if (wall < best.wall_ms) best = {wall, cpu};
}

double mib_per_s(std::size_t bytes, double ms) {
    return static_cast<double>(bytes) / kMiB / (ms / 1e3);
}

// Starts the servers in a child process; gives its id and the two ports (plain, TLS).
pid_t start_servers(const std::string& body, std::uint16_t& plain_port, std::uint16_t& tls_port) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        t::ScriptedServer plain([&](t::Exchange& ex) { t::serve_body(ex, body); });
        t::ScriptedServer secure([&](t::Exchange& ex) { t::serve_body(ex, body); }, &t::pki().leaf);
        const std::uint16_t ports[2] = {plain.port(), secure.port()};
        if (::write(fds[1], ports, sizeof ports) != sizeof ports) std::_Exit(1);
        ::pause();
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::uint16_t ports[2] = {};
    if (::read(fds[0], ports, sizeof ports) != sizeof ports) std::exit(1);
    ::close(fds[0]);
    plain_port = ports[0];
    tls_port = ports[1];
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string body = t::pattern(kTransferBytes, 21);
    const std::string digest = t::sha256_hex(body);
    // The test PKI is made once, before the fork: the server's leaf and the client's anchor must match.
    (void)t::pki();
    std::uint16_t plain_port = 0, tls_port = 0;
    const pid_t servers = start_servers(body, plain_port, tls_port);

    const t::TempFolder folder;
    t::write_file(folder.path() / "ca.pem", t::pki().ca.cert_pem);
    const t::ScopedAnchors anchors({t::pki().ca.cert_pem});
    const vm::fetch::FileSpec file{body.size(), "model.bin", digest, body.size()};
    vm::fetch::DownloadOptions options;
    const std::atomic<bool> cancel{false};

    const auto load = vm::bench::run_peer({"uptime"});
    std::printf("fetch: %zu MiB over loopback, best of %d; load: %s", kTransferBytes / kMiB, runs,
                load ? load->second.c_str() : "?\n");
    for (const bool https : {false, true}) {
        const std::string url = fmt::format("{}://127.0.0.1:{}/model.bin", https ? "https" : "http",
                                            https ? tls_port : plain_port);
        Timing ours, curl, unpinned;
        for (int run = 0; run < runs; ++run) {
            // The size alone pinned: the transfer and the synchronisation, no digest.
            fs::remove(folder.path() / "model.bin");
            const vm::fetch::FileSpec size_only{body.size(), "model.bin", std::nullopt, body.size()};
            const double unpinned_cpu0 = cpu_ms(RUSAGE_SELF);
            const auto unpinned_start = Clock::now();
            if (!vm::fetch::download_url(size_only, url, folder.path(), options, cancel, nullptr)) return 1;
            keep_best(unpinned, ms_since(unpinned_start), cpu_ms(RUSAGE_SELF) - unpinned_cpu0);

            fs::remove(folder.path() / "model.bin");
            const double cpu0 = cpu_ms(RUSAGE_SELF);
            const auto start = Clock::now();
            const auto result = vm::fetch::download_url(file, url, folder.path(), options, cancel, nullptr);
            keep_best(ours, ms_since(start), cpu_ms(RUSAGE_SELF) - cpu0);
            if (!result) {
                std::fprintf(stderr, "download failed: %s\n", result.error().display().c_str());
                return 1;
            }
            const double children0 = cpu_ms(RUSAGE_CHILDREN);
            const auto peer = vm::bench::run_peer(
                {"curl", "--silent", "--show-error", "--noproxy", "*", "--cacert",
                 (folder.path() / "ca.pem").string(), "-o", (folder.path() / "curl.bin").string(), url},
                true);
            if (!peer) return 1;
            keep_best(curl, peer->first, cpu_ms(RUSAGE_CHILDREN) - children0);
        }
        if (vm::fetch::sha256_file(folder.path() / "curl.bin").value_or("") != digest) {
            std::fprintf(stderr, "curl's copy differs\n");
            return 1;
        }
        std::printf(
            "%-6s ours %7.0f ms %6.0f MiB/s cpu %6.0f ms | curl %7.0f ms %6.0f MiB/s cpu %6.0f ms | "
            "throughput ours/curl %.2f\n",
            https ? "https" : "http", ours.wall_ms, mib_per_s(kTransferBytes, ours.wall_ms), ours.cpu_ms,
            curl.wall_ms, mib_per_s(kTransferBytes, curl.wall_ms), curl.cpu_ms, curl.wall_ms / ours.wall_ms);
        std::printf(
            "%-6s ours without the digest %7.0f ms %6.0f MiB/s cpu %6.0f ms | throughput ours/curl %.2f\n",
            https ? "https" : "http", unpinned.wall_ms, mib_per_s(kTransferBytes, unpinned.wall_ms),
            unpinned.cpu_ms, curl.wall_ms / unpinned.wall_ms);
    }
    ::kill(servers, SIGKILL);
    ::waitpid(servers, nullptr, 0);

    // sha256_file of 1 GiB (page cache warm) against sha256sum.
    const fs::path big = folder.path() / "big.bin";
    {
        std::string block = t::pattern(64 * kMiB, 5);
        std::FILE* out = std::fopen(big.c_str(), "wb");
        for (std::size_t done = 0; done < kHashBytes; done += block.size())
            std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    Timing ours, peer;
    std::string ours_digest, peer_digest;
    for (int run = 0; run < runs; ++run) {
        const double cpu0 = cpu_ms(RUSAGE_SELF);
        const auto start = Clock::now();
        ours_digest = vm::fetch::sha256_file(big).value_or("");
        keep_best(ours, ms_since(start), cpu_ms(RUSAGE_SELF) - cpu0);
        const double children0 = cpu_ms(RUSAGE_CHILDREN);
        const auto sum = vm::bench::run_peer({"sha256sum", big.string()});
        if (!sum) return 1;
        peer_digest = sum->second.substr(0, 64);
        keep_best(peer, sum->first, cpu_ms(RUSAGE_CHILDREN) - children0);
    }
    if (ours_digest != peer_digest) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }
    std::printf(
        "sha256 1 GiB: ours %6.0f ms %6.0f MiB/s cpu %6.0f ms | sha256sum %6.0f ms cpu %6.0f ms | "
        "throughput ours/sha256sum %.2f\n",
        ours.wall_ms, mib_per_s(kHashBytes, ours.wall_ms), ours.cpu_ms, peer.wall_ms, peer.cpu_ms,
        peer.wall_ms / ours.wall_ms);
    return 0;
}
