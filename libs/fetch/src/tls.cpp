/*
 * Runs the TLS client protocol over memory buffers and carries the records to and from the socket
 * itself. A shared configuration holds the root store and protocol range; each session adds the
 * expected server name, then steps the handshake, reads and writes. Whenever the library wants
 * input, the waiting output is flushed first and then a block is read from the socket, since the
 * peer may be waiting for that output. Errors come from the thread's error queue, which is
 * therefore cleared before the library calls whose outcome is examined.
 */
#include "fetch/tls.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>

#include "test_seams.hpp"
#include "tls_session.hpp"

namespace vm::fetch {

// Owns the context and, through it, the root store. Sessions hold it by shared pointer; freeing a
// null context is harmless, so a half-built configuration can be dropped.
struct TlsConfig {
    SSL_CTX* ctx = nullptr;
    ~TlsConfig() { SSL_CTX_free(ctx); }
};

namespace {

// Records are read from the socket in blocks of this size.
constexpr std::size_t kRecordReadBytes = 64 * 1024;

// The oldest error of this thread's TLS error queue, or `fallback` when it is empty; empties the queue.
std::string error_queue_text(std::string_view fallback) {
    // Taken before the queue is cleared: the oldest entry is the one reported, and the later ones
    // are discarded so they cannot be blamed for a later call.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    constexpr std::size_t kErrorTextBytes = 256;
    std::array<char, kErrorTextBytes> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// The flag decides, not the list: with the flag set and an empty list the store stays empty and no
// server certificate can be verified.
std::span<const std::string_view> anchors() {
    if (const detail::TestSeams* seams = detail::test_seams(); seams && seams->replace_anchors) {
        return seams->anchors;
    }
    return builtin_trust_anchors();
}

// The root store: every anchor parsed anew.
HttpResult<X509_STORE*> build_store() {
    X509_STORE* store = X509_STORE_new();
    if (!store) return http_error(HttpError::Kind::Tls, error_queue_text("no memory for the root store"));
    for (const std::string_view pem : anchors()) {
        // The buffer only refers to the PEM text, and the explicit length means the text needs no
        // terminating zero.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        const bool added = cert && X509_STORE_add_cert(store, cert) == 1;
        // The store holds its own reference to an added certificate, so this one is released
        // whether or not the adding worked.
        X509_free(cert);
        if (!added) {
            // One unreadable anchor fails the whole store, rather than leaving a root silently
            // absent.
            X509_STORE_free(store);
            return http_error(HttpError::Kind::Tls, error_queue_text("unreadable trust anchor"));
        }
    }
    return store;
}

}  // namespace

HttpResult<std::shared_ptr<TlsConfig>> tls_config() {
    ERR_clear_error();
    auto config = std::make_shared<TlsConfig>();
    config->ctx = SSL_CTX_new(TLS_client_method());
    if (!config->ctx || SSL_CTX_set_min_proto_version(config->ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(config->ctx, TLS1_3_VERSION) != 1) {
        return http_error(HttpError::Kind::Tls, error_queue_text("TLS 1.3 and 1.2 are not available"));
    }
    auto store = build_store();
    if (!store) return base::unexpected(std::move(store.error()));
    // Ownership of the store passes to the context here; it must not be freed separately
    // afterwards.
    SSL_CTX_set_cert_store(config->ctx, *store);
    // Makes a client handshake fail when the server's certificate does not verify against the
    // store.
    SSL_CTX_set_verify(config->ctx, SSL_VERIFY_PEER, nullptr);
    // A peer that closes without the closing alert ends the stream like a clean close: the framing
    // of the body tells a cut-short sized or chunked body apart.
    SSL_CTX_set_options(config->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return config;
}

HttpResult<std::unique_ptr<TlsSession>> TlsSession::create(std::shared_ptr<TlsConfig> config,
                                                           const std::string& host) {
    ERR_clear_error();
    std::unique_ptr<TlsSession> session(new TlsSession(std::move(config)));
    session->ssl_ = SSL_new(session->config_->ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The buffers do not belong to the connection yet, so on this path they are freed by hand; the
    // connection itself is freed by the session's destructor.
    if (!session->ssl_ || !in || !out) {
        BIO_free(in);
        BIO_free(out);
        return http_error(HttpError::Kind::Tls, error_queue_text("no memory for the connection"));
    }
    // From here the connection owns both buffers, and the session's pointers to them are only
    // borrowed. An empty memory buffer asks for a retry by default, which the library reports as
    // SSL_ERROR_WANT_READ.
    SSL_set_bio(session->ssl_, in, out);
    session->in_ = in;
    session->out_ = out;
    SSL_set_connect_state(session->ssl_);

    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    const bool is_ip = ip != nullptr;
    ASN1_OCTET_STRING_free(ip);
    // A host that is not an address may leave a parse error in the queue, which would otherwise
    // show up as the reason for a later failure.
    ERR_clear_error();
    bool named = false;
    if (is_ip) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->ssl_), host.c_str()) == 1;
    } else {
        // Refuses wildcards that cover part of a label, such as "f*.example.com"; "*.example.com"
        // still matches.
        SSL_set_hostflags(session->ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call sends the name to the server so it can choose a certificate; the second
        // sets the name the certificate is checked against. Neither replaces the other.
        named = SSL_set_tlsext_host_name(session->ssl_, host.c_str()) == 1 &&
                SSL_set1_host(session->ssl_, host.c_str()) == 1;
    }
    if (!named) {
        return http_error(HttpError::Kind::Tls,
                          fmt::format("{}: {}", host, error_queue_text("invalid server name")));
    }
    return session;
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
}

// Prefers the certificate verdict to the queue, because it names the exact reason, such as an
// expired certificate. The queue ends up empty either way, so the text can be fetched once per
// failure.
std::string TlsSession::failure_text() const {
    const long verdict = SSL_get_verify_result(ssl_);
    if (verdict != X509_V_OK) {
        ERR_clear_error();
        return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verdict));
    }
    return error_queue_text("TLS protocol failure");
}

HttpResult<void> TlsSession::flush(int fd, const Limits& limits) {
    while (BIO_ctrl_pending(out_) > 0) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(out_, &data);
        if (length <= 0) break;
        auto sent =
            detail::socket_write_all(fd, std::string_view(data, static_cast<std::size_t>(length)), limits);
        if (!sent) return sent;
        (void)BIO_reset(out_);
    }
    return {};
}

// The caller passes the start time, so that several fills within one operation count against the
// same stall limit.
HttpResult<bool> TlsSession::fill(int fd, const Limits& limits, detail::Clock::time_point start) {
    staging_.resize(kRecordReadBytes);
    auto got = detail::socket_read(fd, staging_, limits, start);
    if (!got) return base::unexpected(std::move(got.error()));
    if (*got == 0) {
        eof_seen_ = true;
        // From now on the empty input buffer reads as the end of the stream, not as "no data yet".
        BIO_set_mem_eof_return(in_, 0);
        return false;
    }
    // The cast cannot overflow, as one read brings at most 65536 bytes.
    if (BIO_write(in_, staging_.data(), static_cast<int>(*got)) != static_cast<int>(*got)) {
        return http_error(HttpError::Kind::Tls, error_queue_text("no memory for received records"));
    }
    return true;
}

HttpResult<void> TlsSession::handshake(int fd, const Limits& limits) {
    while (!SSL_is_init_finished(ssl_)) {
        const detail::Clock::time_point start = detail::Clock::now();
        if (limits.cancelled()) return http_error(HttpError::Kind::Cancelled);
        ERR_clear_error();
        const int step = SSL_do_handshake(ssl_);
        // Must be asked before the flush: the answer depends on the last TLS call and on this
        // thread's error queue.
        const int err = step == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, step);
        // The alert of a refused certificate goes out as well as the handshake's own records.
        auto sent = flush(fd, limits);
        // Tested before the flush result, so a refused certificate is reported as such even when
        // the alert could not be sent.
        if (err == SSL_ERROR_SSL) return http_error(HttpError::Kind::Tls, failure_text());
        if (!sent) return sent;
        if (err == SSL_ERROR_NONE || err == SSL_ERROR_WANT_WRITE) continue;
        if (err != SSL_ERROR_WANT_READ) return http_error(HttpError::Kind::Tls, failure_text());
        // In the first round the client's greeting has just been flushed, and this waits for the
        // server's answer; the next round feeds it to the library.
        auto filled = fill(fd, limits, start);
        if (!filled) return base::unexpected(std::move(filled.error()));
        if (!*filled)
            return http_error(HttpError::Kind::Io, "the connection closed during the secure handshake");
    }
    return {};
}

HttpResult<std::size_t> TlsSession::read(int fd, std::span<char> dest, const Limits& limits) {
    const detail::Clock::time_point start = detail::Clock::now();
    if (limits.cancelled()) return http_error(HttpError::Kind::Cancelled);
    for (;;) {
        ERR_clear_error();
        std::size_t got = 0;
        const int done = SSL_read_ex(ssl_, dest.data(), dest.size(), &got);
        if (done == 1) {
            // Reading can itself produce records, for instance the reply to a TLS 1.3 key update,
            // and these must not wait for the next write.
            if (BIO_ctrl_pending(out_) > 0) {
                auto sent = flush(fd, limits);
                if (!sent) return base::unexpected(std::move(sent.error()));
            }
            return got;
        }
        const int err = SSL_get_error(ssl_, done);
        // The peer ended the stream; 0 is the end marker, as for a plain socket.
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            return http_error(HttpError::Kind::Tls, failure_text());
        }
        auto sent = flush(fd, limits);
        if (!sent) return base::unexpected(std::move(sent.error()));
        if (err == SSL_ERROR_WANT_READ) {
            if (eof_seen_) return 0;
            auto filled = fill(fd, limits, start);
            // An ended socket is not returned as 0 here: the loop asks the library once more, so
            // that it can settle the end of the stream itself.
            if (!filled) return base::unexpected(std::move(filled.error()));
        }
        if (limits.cancelled()) return http_error(HttpError::Kind::Cancelled);
    }
}

HttpResult<void> TlsSession::write_all(int fd, std::string_view data, const Limits& limits) {
    ERR_clear_error();
    std::size_t written = 0;
    // The memory buffer grows as needed, so a successful call has encrypted all of the data and
    // there is no partial write to resume. Empty data skips the call but still flushes waiting
    // records.
    if (!data.empty() && SSL_write_ex(ssl_, data.data(), data.size(), &written) != 1) {
        return http_error(HttpError::Kind::Tls, failure_text());
    }
    return flush(fd, limits);
}

}  // namespace vm::fetch
