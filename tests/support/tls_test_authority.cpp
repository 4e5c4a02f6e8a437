/*
 * Builds a throwaway certificate authority with OpenSSL. The constructor makes a temporary folder,
 * an EC P-256 key and a self-signed CA certificate, and writes that certificate there as the
 * bundle. Issue signs leaf certificates with the authority's key and writes each, with a new key
 * of its own, into the same folder. Every written path goes into files_, which the destructor
 * unlinks before removing the folder. serial_ rises by one per certificate, so the authority and
 * its leaves carry distinct serial numbers. Failures throw std::runtime_error through Fail.
 */
#include "tests/support/tls_test_authority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace Network {
namespace Testing {

namespace {

// Certificates are valid from one hour before creation (see NewCertificate) to one day after it.
constexpr long kValiditySeconds = 24 * 3600;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("test authority: " + what);
}

EVP_PKEY* NewKey() {
    // Uses OpenSSL's one-call key generation; a null result ends in Fail.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr) Fail("key generation");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    // With no configuration database, values such as "hash" and "keyid:always" resolve from the
    // subject and issuer certificates alone; for the authority both are the same certificate.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) Fail("extension " + value);
    // X509_add_ext keeps its own copy, so the local extension is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// issuer null: self-signed.
X509* NewCertificate(EVP_PKEY* key, const std::string& common_name, long serial, X509* issuer) {
    X509* certificate = X509_new();
    if (certificate == nullptr) Fail("certificate");
    // Version value 2 means X.509 v3, which the extensions added later require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), kValiditySeconds);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // With no issuer the subject name is also the issuer name, so the certificate becomes
    // self-signed once it is signed with its own key.
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    return certificate;
}

void Sign(X509* certificate, EVP_PKEY* key) {
    if (X509_sign(certificate, key, EVP_sha256()) == 0) Fail("signing");
}

void WritePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
    BIO* file = BIO_new_file(path.c_str(), "w");
    if (file == nullptr) Fail("writing " + path);
    // The certificate is written first, then the private key, unencrypted, when one is given; the
    // authority's bundle gets no key.
    bool written = PEM_write_bio_X509(file, certificate) == 1;
    if (key != nullptr) {
        written = written &&
                  PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    // The file is closed before any failure is raised, so an error does not keep the handle open.
    BIO_free(file);
    if (!written) Fail("writing " + path);
}

std::string MakeFolder() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used when set and non-empty, else /tmp; mkdtemp replaces the six X characters in
    // place.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zov-tls-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) Fail("temporary folder");
    return pattern;
}

}  // namespace

// Both free functions accept null, so a Keys that was only partly filled is still released.
struct TlsTestAuthority::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Keys() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// A throwing constructor gets no destructor call, so the catch below frees keys_ and removes the
// folder itself before rethrowing.
TlsTestAuthority::TlsTestAuthority() : keys_(new Keys()) {
    try {
        folder_ = MakeFolder();
        keys_->key = NewKey();
        keys_->certificate = NewCertificate(keys_->key, "zov test authority", serial_++, nullptr);
        // CA:TRUE and keyCertSign let a verifier accept this certificate as an issuer.
        AddExtension(keys_->certificate, keys_->certificate, NID_basic_constraints,
                     "critical,CA:TRUE");
        AddExtension(keys_->certificate, keys_->certificate, NID_key_usage,
                     "critical,keyCertSign,cRLSign");
        AddExtension(keys_->certificate, keys_->certificate, NID_subject_key_identifier, "hash");
        Sign(keys_->certificate, keys_->key);
        bundle_path_ = folder_ + "/authority.pem";
        // Only the certificate goes into the bundle; the key stays in memory for signing in Issue.
        WritePem(bundle_path_, keys_->certificate, nullptr);
        files_.push_back(bundle_path_);
    } catch (...) {
        delete keys_;
        if (!folder_.empty()) rmdir(folder_.c_str());
        throw;
    }
}

TlsTestAuthority::~TlsTestAuthority() {
    // Files go first, since rmdir removes only an empty folder.
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(folder_.c_str());
    delete keys_;
}

std::string TlsTestAuthority::Issue(const std::string& file_name, const std::string& common_name,
                                    const std::vector<std::string>& names, bool for_client) {
    EVP_PKEY* key = NewKey();
    X509* certificate = NewCertificate(key, common_name, serial_++, keys_->certificate);
    const std::string path = folder_ + "/" + file_name;
    try {
        AddExtension(certificate, keys_->certificate, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate, keys_->certificate, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment");
        AddExtension(certificate, keys_->certificate, NID_ext_key_usage,
                     for_client ? "clientAuth" : "serverAuth");
        AddExtension(certificate, keys_->certificate, NID_subject_key_identifier, "hash");
        // keyid:always copies the key identifier from the subject key identifier that the
        // constructor gave the authority.
        AddExtension(certificate, keys_->certificate, NID_authority_key_identifier, "keyid:always");
        if (!names.empty()) {
            std::string joined;
            for (const std::string& name : names) {
                if (!joined.empty()) joined += ',';
                joined += name;
            }
            AddExtension(certificate, keys_->certificate, NID_subject_alt_name, joined);
        }
        // The leaf is signed with the authority's key, not with its own new key.
        Sign(certificate, keys_->key);
        WritePem(path, certificate, key);
        // The path is recorded only after a complete write, so the destructor removes it.
        files_.push_back(path);
    } catch (...) {
        X509_free(certificate);
        EVP_PKEY_free(key);
        throw;
    }
    // On success the key and certificate are freed as well; only the PEM file keeps them.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return path;
}

}  // namespace Testing
}  // namespace Network
