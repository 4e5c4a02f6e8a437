#ifndef TESTS_SUPPORT_HTTP_STAND_IN_H
#define TESTS_SUPPORT_HTTP_STAND_IN_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_answer.h"
#include "tests/support/http_recorded_request.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace Network {
namespace Testing {

class HttpChannel;
class TlsTestAuthority;

struct HttpStandInOptions {
    // Speak TLS with a certificate of a test authority made for this server.
    bool tls = false;
    // The subject alternative names of the server's certificate.
    std::vector<std::string> certificate_names = {"IP:127.0.0.1"};
    // Ask for a client certificate of the same authority and refuse
    // clients without one.
    bool require_client_certificate = false;
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests: it answers
// each request with the next scripted answer, records every request byte
// for byte, and answers "Expect: 100-continue" with a 100 first. Each
// connection runs on its own thread. Thread-safe.
class HttpStandIn {
public:
    // Throws std::runtime_error when it cannot listen.
    explicit HttpStandIn(HttpStandInOptions options = HttpStandInOptions());
    // Stops listening, cuts every connection and joins every thread.
    ~HttpStandIn();
    HttpStandIn(const HttpStandIn&) = delete;
    HttpStandIn& operator=(const HttpStandIn&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::string Url() const;

    // Queues the answer to a later request; requests take answers in the
    // order they arrive.
    void Enqueue(HttpAnswer answer);
    // What requests get once the queue is empty (at first: a 500).
    void SetDefaultAnswer(HttpAnswer answer);

    std::vector<RecordedRequest> Requests() const;
    // True once count requests have arrived, within the bound.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds bound) const;
    std::size_t ConnectionCount() const;

    // The test authority of a TLS stand-in, else null.
    TlsTestAuthority* Authority() const { return authority_.get(); }

private:
    void Accept();
    void Serve(std::shared_ptr<HttpChannel> channel);
    bool ReadRequest(HttpChannel& channel, std::string& pending, RecordedRequest* request);
    bool ReadMore(HttpChannel& channel, std::string& pending);
    // False when the connection has ended.
    bool Play(HttpChannel& channel, const HttpAnswer& answer);
    // Sleeps up to the pause; false when the stand-in is stopping.
    bool Pause(std::chrono::milliseconds pause);
    HttpAnswer NextAnswer();
    void Forget(const std::shared_ptr<HttpChannel>& channel);

    HttpStandInOptions options_;
    std::unique_ptr<TlsTestAuthority> authority_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<HttpAnswer> answers_;
    HttpAnswer default_answer_;
    std::vector<RecordedRequest> requests_;
    std::set<std::shared_ptr<HttpChannel>> live_;
    std::vector<std::thread> connections_;
    std::size_t connection_count_ = 0;

    std::thread acceptor_;
};

}  // namespace Testing
}  // namespace Network

#endif
