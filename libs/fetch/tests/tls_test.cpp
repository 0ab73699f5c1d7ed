/*
 * Checks the client's TLS behaviour against real loopback connections, from certificate checks to
 * the way a stream ends. A typical test starts a scripted server with a chosen certificate,
 * replaces the trust anchors or the resolver through scope guards, and fetches a URL. fetch_text
 * folds success and failure into one string, which the test compares with the expected body or
 * error text. The last tests bring in separate programs as server or client, so the project's
 * client and its scripted server aren't checked only against each other.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fetch/download.hpp>
#include <fetch/get.hpp>
#include <fetch/tls.hpp>
#include <string>

#include "child_process.hpp"
#include "fetch_support.hpp"
#include "scripted_server.hpp"
#include "tls_session.hpp"

namespace {

using namespace std::chrono_literals;
using vm::fetch::get;
using vm::fetch::HttpError;
using vm::fetch::Limits;
using vm::fetch::Url;
namespace t = vm::fetch::test;

// Both the scripted answer and the expected result use this text, so they can't drift apart.
constexpr std::string_view kTlsBody = "model bytes over TLS";

void answer_body(t::Exchange& ex) {
    ex.send(t::response_text(200, {}, kTlsBody));
}

// The body of a GET, or the error's display.
std::string fetch_text(const std::string& address, const Limits& limits) {
    // Parsing, the request and each read can fail, and each returns its error text in place of the
    // body. A partial body is dropped when a later read fails.
    auto url = Url::parse(address);
    if (!url) return url.error().display();
    auto response = get(*url, {}, limits);
    if (!response) return response.error().display();
    std::string body, buffer(1024, '\0');
    for (;;) {
        auto got = response->read(buffer, limits);
        if (!got) return got.error().display();
        // A read of zero bytes marks the end of the body; other counts say how much of the buffer
        // is filled.
        if (*got == 0) return body;
        body.append(buffer.data(), *got);
    }
}

class Tls : public ::testing::Test {
  protected:
    // Must stay declared before limits_, which is initialised from it. No test here sets it, so no
    // fetch is cancelled.
    std::atomic<bool> cancel_{false};
    Limits limits_{cancel_, 1000ms, 3000ms};
};

TEST_F(Tls, BuiltInAnchorsAreDebiansRoots) {
    const auto anchors = vm::fetch::builtin_trust_anchors();
    // A lower bound rather than an exact count lets the root set change without breaking the test.
    EXPECT_GT(anchors.size(), 100u);
    auto config = vm::fetch::tls_config();
    EXPECT_TRUE(config.has_value()) << config.error().display();
}

TEST_F(Tls, ServerNamesForNamesAndAddresses) {
    for (const char* host : {"localhost", "models.example", "127.0.0.1", "::1", "fe80::1"}) {
        // Each session takes its configuration by move, so every host needs a new one.
        auto config = vm::fetch::tls_config();
        ASSERT_TRUE(config.has_value());
        const auto session = vm::fetch::TlsSession::create(std::move(*config), host);
        EXPECT_TRUE(session.has_value()) << host << ": " << session.error().display();
    }
}

TEST_F(Tls, TrustedPeerByAddressAndByName) {
    t::ScriptedServer server(answer_body, &t::pki().leaf);
    const t::ScopedAnchors anchors({t::pki().ca.cert_pem});
    // The URL holds an address, so this fetch checks the leaf's IP entry, and the next one its DNS
    // entry.
    EXPECT_EQ(fetch_text(server.url("/m.bin"), limits_), kTlsBody);
    // The resolver guard starts only now, for the fetch by name. The upper-case host also shows
    // that the name is sent and matched in lower case.
    const t::ScopedResolver resolver({server.port()});
    EXPECT_EQ(fetch_text(fmt::format("https://LOCALHOST:{}/m.bin", server.port()), limits_), kTlsBody);
    // The server name goes out for names only, never for an address.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].server_name, std::nullopt);
    EXPECT_EQ(requests[1].server_name, "localhost");
}

TEST_F(Tls, PeersThatFailVerificationAreRefused) {
    struct Row {
        const char* name;
        const t::Issued* identity;
        const t::Issued* anchor;  // null: the built-in anchors
        const char* reason;
    };
    const t::TestPki& p = t::pki();
    // Each row has one reason to fail. The constrained leaf, for example, names localhost and is
    // signed by the anchor, so just the authority's exclusion can refuse it.
    const Row rows[] = {
        {"wrong name", &p.wrong_name, &p.ca, "certificate verify failed: hostname mismatch"},
        {"expired", &p.expired, &p.ca, "certificate verify failed: certificate has expired"},
        {"unknown CA", &p.unknown_leaf, &p.ca,
         "certificate verify failed: unable to get local issuer certificate"},
        {"name constraints", &p.constrained_leaf, &p.constrained_ca,
         "certificate verify failed: excluded subtree violation"},
        {"test CA with the built-in anchors", &p.leaf, nullptr,
         "certificate verify failed: unable to get local issuer certificate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        t::ScriptedServer server(answer_body, row.identity);
        // The guard is created only when the row names an anchor; otherwise the built-in set stays
        // in force. It ends with the iteration, so no row inherits another's anchors.
        std::optional<t::ScopedAnchors> anchors;
        if (row.anchor) anchors.emplace(std::vector<std::string>{row.anchor->cert_pem});
        const t::ScopedResolver resolver({server.port()});
        const std::string outcome = fetch_text(fmt::format("https://localhost:{}/", server.port()), limits_);
        EXPECT_EQ(outcome, std::string("secure connection failed: ") + row.reason);
        // The client must refuse before it sends its request, so nothing may have reached the
        // recording step.
        EXPECT_TRUE(server.requests().empty());
    }
    // The refused unknown-CA server is trusted once its own authority is the anchor.
    t::ScriptedServer server(answer_body, &p.unknown_leaf);
    const t::ScopedAnchors anchors({p.unknown_ca.cert_pem});
    EXPECT_EQ(fetch_text(server.url("/"), limits_), kTlsBody);
}

TEST_F(Tls, PlainServerSpokenToAsHttpsIsRefused) {
    // The server answers a request it cannot read with a plain error page.
    t::ScriptedServer server(
        [](t::Exchange& ex) {
            // The client opens with a TLS hello, which isn't an HTTP head. Waiting for a blank
            // line would hold the server until its socket time-out, so it answers without reading.
            ex.send(t::response_text(400, {{"Connection", "close"}}, "not a request"));
        },
        nullptr,
        /*read_request=*/false);
    const t::ScopedAnchors anchors({t::pki().ca.cert_pem});
    const std::string outcome = fetch_text(fmt::format("https://127.0.0.1:{}/", server.port()), limits_);
    // The client finds "HTTP/" where a TLS record header belongs, and OpenSSL reports that as a
    // wrong version. The expected text includes OpenSSL's own error format.
    EXPECT_EQ(outcome, "secure connection failed: error:0A00010B:SSL routines::wrong version number");
}

TEST_F(Tls, PeerClosingDuringTheHandshakeIsAnIoFailure) {
    // The empty handler returns at once, so the server closes the connection before any handshake.
    t::ScriptedServer server([](t::Exchange&) {}, nullptr, /*read_request=*/false);
    auto url = Url::parse(fmt::format("https://127.0.0.1:{}/", server.port()));
    ASSERT_TRUE(url.has_value());
    const auto response = get(*url, {}, limits_);
    ASSERT_FALSE(response.has_value());
    // A clean close, or a reset when the client hello was still unread.
    EXPECT_EQ(response.error().kind, HttpError::Kind::Io) << response.error().display();
}

TEST_F(Tls, CloseWithoutCloseNotifyEndsTheStream) {
    const t::ScopedAnchors anchors({t::pki().ca.cert_pem});
    // Until close: the body ends normally; sized and chunked bodies report their truncation.
    struct Row {
        std::string head;
        const char* outcome;
    };
    // All three send the four bytes of "half". Without a length, the close itself ends the body;
    // the other two announce eight bytes, so four are missing.
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", "half"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n",
         "unexpected response: the connection closed before the end of the file"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n",
         "unexpected response: the connection closed in the middle of a chunk"},
    };
    for (const Row& row : rows) {
        // The outcome must be the same with and without the alert: the HTTP framing decides
        // whether the body is complete.
        for (const bool notify : {false, true}) {
            SCOPED_TRACE(row.head + (notify ? " with close_notify" : " without close_notify"));
            // The handler captures row and notify by reference. This holds because the server is
            // destroyed, and its thread joined, before the iteration ends.
            t::ScriptedServer server(
                [&](t::Exchange& ex) {
                    ex.send(row.head + "half");
                    if (!notify) ex.close_abruptly();
                },
                &t::pki().leaf);
            EXPECT_EQ(fetch_text(server.url("/"), limits_), row.outcome);
        }
    }
}

// Independent servers: openssl s_server -WWW (HTTP/1.0, body until close) and Python's http.server
// wrapped in ssl, each serving a file with the test PKI's leaf.
TEST_F(Tls, DownloadsFromIndependentServers) {
    const t::TempFolder folder;
    // At 300,000 bytes the body is far larger than one TLS record, which holds at most 16 KiB, so
    // the download has to join many records.
    const std::string body = t::pattern(300'000, 7);
    // The served folder holds just the model file; the key, the certificate and the downloads stay
    // outside it.
    const auto root = folder.path() / "www";
    std::filesystem::create_directories(root);
    t::write_file(root / "model.bin", body);
    t::write_file(folder.path() / "cert.pem", t::pki().leaf.cert_pem);
    t::write_file(folder.path() / "key.pem", t::pki().leaf.key_pem);
    t::write_file(folder.path() / "serve.py",
                  "import http.server, ssl, sys\n"
                  "server = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), "
                  "http.server.SimpleHTTPRequestHandler)\n"
                  "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                  "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
                  "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
                  "server.serve_forever()\n");
    const t::ScopedAnchors anchors({t::pki().ca.cert_pem});
    const std::string cert = (folder.path() / "cert.pem").string();
    const std::string key = (folder.path() / "key.pem").string();

    struct Peer {
        const char* name;
        std::vector<std::string> argv;
    };
    // The ports are chosen first because they go into the command lines of the servers.
    const std::uint16_t openssl_port = t::closed_port();
    const std::uint16_t python_port = t::closed_port();
    const Peer peers[] = {
        {"openssl s_server",
         {"/usr/bin/openssl", "s_server", "-accept", fmt::format("127.0.0.1:{}", openssl_port), "-cert", cert,
          "-key", key, "-WWW", "-quiet"}},
        {"python http.server",
         {"/usr/bin/python3", (folder.path() / "serve.py").string(), std::to_string(python_port), cert, key}},
    };
    // Runs parallel to peers: entry i is the port that peer i listens on.
    const std::uint16_t ports[] = {openssl_port, python_port};
    for (std::size_t i = 0; i < std::size(peers); ++i) {
        SCOPED_TRACE(peers[i].name);
        // A missing program fails the test with a message instead of passing unnoticed.
        ASSERT_TRUE(std::filesystem::exists(peers[i].argv[0])) << peers[i].argv[0] << " is not installed";
        // Both programs serve files from their current directory, so the child is given the www
        // folder.
        t::ChildProcess child(peers[i].argv, root);
        // The child needs time to start listening; connecting straight away could be refused.
        ASSERT_TRUE(t::wait_for_port(ports[i], 10s));
        // Each peer downloads into its own folder, so the second can't find the first one's
        // finished file.
        const auto target = folder.path() / fmt::format("into-{}", i);
        const vm::fetch::FileSpec file{body.size(), "model.bin", t::sha256_hex(body), body.size()};
        vm::fetch::DownloadOptions options;
        options.connect_timeout = 2s;
        options.stall_timeout = 5s;
        const auto result = vm::fetch::download_url(
            file, fmt::format("https://localhost:{}/model.bin", ports[i]), target, options, cancel_, nullptr);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        // Reads the file back from disk, so the comparison covers what was stored and not just the
        // reported success.
        EXPECT_EQ(t::read_file(target / "model.bin"), body);
    }
}

// curl, told of the test authority, fetches from the scripted server: the fixture is right.
TEST_F(Tls, CurlTrustsTheScriptedServer) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/curl")) << "curl is not installed";
    const t::TempFolder folder;
    // The anchor guards act inside this process, so curl gets the authority as a file instead.
    t::write_file(folder.path() / "ca.pem", t::pki().ca.cert_pem);
    t::ScriptedServer server(answer_body, &t::pki().leaf);
    const auto out = folder.path() / "out.bin";
    // The "*" after --noproxy makes curl ignore proxy settings from the environment, which could
    // otherwise send the loopback request elsewhere.
    t::ChildProcess curl({"/usr/bin/curl", "--silent", "--show-error", "--noproxy", "*", "--cacert",
                          (folder.path() / "ca.pem").string(), "-o", out.string(),
                          fmt::format("https://localhost:{}/x", server.port())},
                         folder.path());
    // The output file is complete only once curl has exited, so the wait comes before the read.
    const int status = curl.wait();
    // The value is a raw wait status: a death by signal has to be ruled out before the exit code
    // means anything.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(t::read_file(out), kTlsBody);
}

}  // namespace
