#ifndef TESTS_SUPPORT_HTTP_CHANNEL_H
#define TESTS_SUPPORT_HTTP_CHANNEL_H

#include <cstddef>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace Network {
namespace Testing {

// One accepted connection of the HTTP stand-in, plain or TLS. Used by its
// connection's thread; Interrupt may come from any thread.
class HttpChannel {
public:
    // tls: null for plain TCP. Takes over fd.
    HttpChannel(int fd, SSL_CTX* tls);
    // Closes what is left open, in an orderly way.
    ~HttpChannel();
    HttpChannel(const HttpChannel&) = delete;
    HttpChannel& operator=(const HttpChannel&) = delete;

    // Runs the TLS handshake (nothing for plain TCP); false when it fails.
    bool Open();
    // Bytes received into buffer; 0 at the end or on any failure.
    std::size_t Receive(char* buffer, std::size_t size);
    // False when not everything could be sent.
    bool Send(const std::string& bytes);
    // Ends the connection with a TCP reset.
    void Reset();
    // Waits up to timeout_ms for the peer to send or go; true when it did.
    bool PeerStirred(int timeout_ms);
    // Wakes a blocked Receive or Send: they fail from now on.
    void Interrupt();
    std::string PeerCertificateSubject();

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool closed_ = false;
};

}  // namespace Testing
}  // namespace Network

#endif
