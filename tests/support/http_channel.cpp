/*
 * Wraps one accepted socket, optionally under an OpenSSL session made from the server's context.
 * It gives the connection thread blocking reads and writes that report failure as 0 or false. Open
 * must run first so the TLS handshake happens. The destructor ends the connection gracefully
 * unless Reset already aborted it. Interrupt lets another thread unblock pending I/O without
 * closing the descriptor.
 */
#include "tests/support/http_channel.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Network {
namespace Testing {

HttpChannel::HttpChannel(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls != nullptr) {
        ssl_ = SSL_new(tls);
        if (ssl_ != nullptr) SSL_set_fd(ssl_, fd_);
    }
}

HttpChannel::~HttpChannel() {
    if (!closed_) {
        // A TLS close_notify, then a FIN through the write-side shutdown, go out before the
        // descriptor is closed.
        if (ssl_ != nullptr) SSL_shutdown(ssl_);
        shutdown(fd_, SHUT_WR);
        close(fd_);
    }
    // The SSL object is freed even after Reset, which closed only the descriptor.
    if (ssl_ != nullptr) SSL_free(ssl_);
}

bool HttpChannel::Open() {
    if (ssl_ == nullptr) return true;
    return SSL_accept(ssl_) == 1;
}

std::size_t HttpChannel::Receive(char* buffer, std::size_t size) {
    if (ssl_ != nullptr) {
        std::size_t received = 0;
        // SSL_read_ex returns 1 on success; a close, a reset or an interruption all come back as
        // 0.
        return SSL_read_ex(ssl_, buffer, size, &received) == 1 ? received : 0;
    }
    for (;;) {
        const ssize_t received = recv(fd_, buffer, size, 0);
        if (received > 0) return static_cast<std::size_t>(received);
        // Only a signal interruption is retried; end of stream and other errors give 0.
        if (received < 0 && errno == EINTR) continue;
        return 0;
    }
}

bool HttpChannel::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (ssl_ != nullptr) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_, bytes.data() + sent, bytes.size() - sent, &written) != 1) {
                return false;
            }
            sent += written;
            continue;
        }
        // MSG_NOSIGNAL keeps a write to a gone peer from raising SIGPIPE; the TLS path writes
        // through OpenSSL without this flag.
        const ssize_t written = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

void HttpChannel::Reset() {
    if (closed_) return;
    // Linger on with a zero timeout makes close drop unsent data and send a TCP reset instead of a
    // FIN.
    struct linger abort_on_close = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
    close(fd_);
    closed_ = true;
}

bool HttpChannel::PeerStirred(int timeout_ms) {
    // Bytes already decrypted and buffered inside OpenSSL do not show on the socket, so poll alone
    // would miss them.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    struct pollfd watch = {fd_, POLLIN, 0};
    // poll also reports a closed or reset peer, so a client leaving counts as stirring.
    return poll(&watch, 1, timeout_ms) > 0;
}

// A blocked recv then returns 0 and later sends fail, while the descriptor stays open until Reset
// or the destructor.
void HttpChannel::Interrupt() { shutdown(fd_, SHUT_RDWR); }

std::string HttpChannel::PeerCertificateSubject() {
    if (ssl_ == nullptr) return std::string();
    // The get1 call takes a reference, which X509_free below releases.
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (peer == nullptr) return std::string();
    char subject[256] = {0};
    X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof(subject));
    X509_free(peer);
    return subject;
}

}  // namespace Testing
}  // namespace Network
