#pragma once
// Certificates made in the test with the OpenSSL API: a certificate authority and leaves for the
// loopback server, good and bad.

#include <memory>
#include <string>

namespace vm::fetch::test {

struct Issued {
    std::string cert_pem;
    std::string key_pem;
};

struct TestPki {
    // Makes every certificate below (EC P-256 keys).
    TestPki();

    Issued ca;
    // "localhost" with IP addresses 127.0.0.1 and ::1, issued by `ca`.
    Issued leaf;
    // Issued by `ca` for "wrong.invalid" only.
    Issued wrong_name;
    // Issued by `ca` for localhost and 127.0.0.1, valid until yesterday.
    Issued expired;
    // A second authority the client is not told of, and its leaf for localhost and 127.0.0.1.
    Issued unknown_ca;
    Issued unknown_leaf;
    // An authority whose name constraints exclude localhost and 127.0.0.1, and its leaf for them.
    Issued constrained_ca;
    Issued constrained_leaf;
};

// The PKI of the test binary, made once.
const TestPki& pki();

}  // namespace vm::fetch::test
