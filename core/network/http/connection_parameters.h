#ifndef CORE_NETWORK_HTTP_CONNECTION_PARAMETERS_H
#define CORE_NETWORK_HTTP_CONNECTION_PARAMETERS_H

#include <cstdint>
#include <string>

namespace Network {
namespace Http {

// What an HTTP client is made from; copied into the client.
struct ConnectionParameters {
    // The endpoint: an optional "http://" or "https://", a host, an optional
    // ':' and port, an optional path.
    std::string url;
    // Basic authentication at the HTTP level; an empty user sends none.
    std::u16string user;
    std::u16string password;
    // Appended as ":port" unless 0 or the URL already names a port.
    std::uint32_t port = 0;
    std::uint32_t connect_timeout_s = 90;
    // A transfer slower than low_speed_limit bytes per second for
    // low_speed_time_s seconds is aborted.
    std::uint32_t low_speed_time_s = 60;
    std::uint32_t low_speed_limit = 1000;
    // Kept for the makers of the record; the client never follows a
    // redirect, so a 3xx answer reaches the caller as it is.
    std::uint32_t redirect_limit = 0xFFFFFFFF;
};

// What kind of file TlsParameters::certificate_path names.
constexpr std::uint32_t kClientCertificate = 0;
constexpr std::uint32_t kCertificateAuthorityBundle = 1;

// The TLS settings of an HTTPS client; copied into the client.
struct TlsParameters {
    // Empty: no certificate option is set (the system's bundle verifies).
    // Each unit is narrowed to its low byte when handed to libcurl.
    std::u16string certificate_path;
    // kCertificateAuthorityBundle (any non-zero value) or kClientCertificate.
    std::uint32_t kind = kCertificateAuthorityBundle;
    std::uint8_t verify_host = 1;
    std::uint8_t verify_peer = 1;
};

}  // namespace Http
}  // namespace Network

#endif
