/*
 * Builds a small set of certificates in memory with OpenSSL and keeps each one, with its key, as
 * PEM text. A Spec describes a certificate, make() creates and signs it into a Made, and issued()
 * converts the result. An issuer must be made before its leaves, since make() reads its name, key
 * identifier and private key. The OpenSSL objects live just as long as the constructor runs; the
 * strings are what tests use, through one shared instance.
 */
#include "test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <vector>

namespace vm::fetch::test {
namespace {

constexpr long kDay = 24 * 60 * 60;
constexpr long kValidDays = 30;

// Owns both OpenSSL objects. Copying is deleted because two owners would free the same pointers;
// null members are fine to free if make() throws halfway.
struct Made {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    Made() = default;
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    ~Made() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The key identifier extensions are computed from these two certificates, so the subject's
    // public key must be set before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The validity bounds are offsets in seconds from the moment of making. By default a certificate
// is valid from a day ago until 30 days ahead.
struct Spec {
    const char* common_name;
    bool is_ca = false;
    const char* alt_names = nullptr;
    const char* name_constraints = nullptr;
    long not_before = -kDay;
    long not_after = kValidDays * kDay;
};

// Signs with `issuer` (self-signed when null).
void make(Made& out, const Spec& spec, const Made* issuer, long serial) {
    out.key = EVP_EC_gen("P-256");
    check(out.key != nullptr, "key");
    out.cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(out.cert), spec.not_before);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), spec.not_after);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Velmora tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.common_name), -1, -1, 0);
    // A self-signed certificate acts as its own signer, so its subject name must be complete
    // before it is copied as the issuer name.
    X509* signer_cert = issuer ? issuer->cert : out.cert;
    X509_set_issuer_name(out.cert, X509_get_subject_name(signer_cert));
    // The subject identifier goes first: for a self-signed certificate the authority identifier
    // added next is taken from it, and "always" turns a missing one into an error.
    add_extension(out.cert, signer_cert, NID_subject_key_identifier, "hash");
    add_extension(out.cert, signer_cert, NID_authority_key_identifier, "keyid:always");
    if (spec.is_ca) {
        add_extension(out.cert, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(out.cert, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(out.cert, signer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(out.cert, signer_cert, NID_key_usage, "critical,digitalSignature");
        add_extension(out.cert, signer_cert, NID_ext_key_usage, "serverAuth");
    }
    if (spec.alt_names) add_extension(out.cert, signer_cert, NID_subject_alt_name, spec.alt_names);
    if (spec.name_constraints)
        add_extension(out.cert, signer_cert, NID_name_constraints, spec.name_constraints);
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above. X509_sign returns the signature's length, hence the test for a positive value.
    check(X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) > 0, "sign");
}

std::string pem_of(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(write(bio, object) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so the text is copied out before the BIO is freed.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

Issued issued(const Made& made) {
    Issued out;
    out.cert_pem =
        pem_of([](BIO* b, void* x) { return PEM_write_bio_X509(b, static_cast<X509*>(x)); }, made.cert);
    out.key_pem = pem_of(
        [](BIO* b, void* k) {
            // With no cipher and no password the key is written unencrypted, so servers can load
            // it without a prompt.
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        made.key);
    return out;
}

constexpr const char* kLoopbackNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

}  // namespace

TestPki::TestPki() {
    Made root, good, wrong, old, other_root, other_leaf, narrow_root, narrow_leaf;
    // Each certificate takes the next serial number, so no two from one authority share theirs.
    long serial = 1;
    make(root, {.common_name = "Velmora test CA", .is_ca = true}, nullptr, serial++);
    make(good, {.common_name = "localhost", .alt_names = kLoopbackNames}, &root, serial++);
    make(wrong, {.common_name = "wrong.invalid", .alt_names = "DNS:wrong.invalid"}, &root, serial++);
    // Valid from ten days ago until one day ago. Names and issuer match the good leaf, so the
    // dates are what a client can object to.
    make(old,
         {.common_name = "localhost",
          .alt_names = kLoopbackNames,
          .not_before = -10 * kDay,
          .not_after = -kDay},
         &root, serial++);
    make(other_root, {.common_name = "Unknown test CA", .is_ca = true}, nullptr, serial++);
    make(other_leaf, {.common_name = "localhost", .alt_names = kLoopbackNames}, &other_root, serial++);
    make(narrow_root,
         {.common_name = "Constrained test CA",
          .is_ca = true,
          .name_constraints = "critical,excluded;DNS:localhost,excluded;IP:127.0.0.0/255.0.0.0"},
         nullptr, serial++);
    make(narrow_leaf, {.common_name = "localhost", .alt_names = kLoopbackNames}, &narrow_root, serial++);
    ca = issued(root);
    leaf = issued(good);
    wrong_name = issued(wrong);
    expired = issued(old);
    unknown_ca = issued(other_root);
    unknown_leaf = issued(other_leaf);
    constrained_ca = issued(narrow_root);
    constrained_leaf = issued(narrow_leaf);
}

const TestPki& pki() {
    // A local static is built on the first call, even when threads race for it. If the constructor
    // throws, the next call tries again.
    static const TestPki made;
    return made;
}

}  // namespace vm::fetch::test
