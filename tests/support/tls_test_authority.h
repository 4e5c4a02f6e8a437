#ifndef TESTS_SUPPORT_TLS_TEST_AUTHORITY_H
#define TESTS_SUPPORT_TLS_TEST_AUTHORITY_H

#include <string>
#include <vector>

namespace Network {
namespace Testing {

// A certificate authority made at test time: a new key and self-signed
// certificate in a temporary folder of its own, removed with the object.
// Nothing is checked in; every key lives only as long as the test.
class TlsTestAuthority {
public:
    // Throws std::runtime_error when OpenSSL or the file system fails.
    TlsTestAuthority();
    ~TlsTestAuthority();
    TlsTestAuthority(const TlsTestAuthority&) = delete;
    TlsTestAuthority& operator=(const TlsTestAuthority&) = delete;

    // The authority's certificate in PEM: the bundle a client verifies with.
    const std::string& BundlePath() const { return bundle_path_; }

    // Issues a certificate signed by the authority and writes it with its
    // new key (PEM, certificate first) into the folder; answers the path.
    // names: subject alternative names such as "IP:127.0.0.1" or
    // "DNS:stand-in.invalid". for_client: client rather than server use.
    std::string Issue(const std::string& file_name, const std::string& common_name,
                      const std::vector<std::string>& names, bool for_client);

private:
    struct Keys;
    Keys* keys_;
    std::string folder_;
    std::string bundle_path_;
    std::vector<std::string> files_;
    long serial_ = 1;
};

}  // namespace Testing
}  // namespace Network

#endif
