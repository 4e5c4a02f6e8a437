#ifndef TESTS_SUPPORT_FAULT_PROXY_H
#define TESTS_SUPPORT_FAULT_PROXY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Network {
namespace Testing {

// What the fault proxy does to a request a rule matches.
enum class FaultKind {
    // Answers 503 itself; the request never reaches the server.
    kServiceUnavailable,
    // Answers 404 itself, as the store does for an object it does not
    // hold; the request never reaches the server.
    kNotFound,
    // Relays the head and after_bytes bytes of the answer's body, then
    // resets the connection.
    kResetInBody,
    // Relays the head and after_bytes bytes of the body, then closes in an
    // orderly way: fewer bytes than the Content-Length promised.
    kShortBody,
    // Rewrites the answer's Content-Length to after_bytes and sends that
    // many bytes: a complete-looking answer that is too short.
    kShortenedLength,
    // Relays the head and after_bytes bytes of the body, then relays
    // nothing until the gate opens or the stall time passes; then the rest.
    kStall,
    // Relays the request head and after_bytes bytes of the request body,
    // then resets the connections to both sides; a request with a shorter
    // body does not match the rule.
    kResetInRequestBody,
    // Relays the request head and after_bytes bytes of the request body,
    // then relays nothing more of it until the gate opens or the stall time
    // passes; then the rest, and the answer unchanged. A request with a
    // shorter body does not match the rule.
    kStallInRequestBody,
};

struct FaultRule {
    // Empty: any method.
    std::string method;
    // A part of the request target; empty: any target.
    std::string path_part;
    // Only requests with a Range header.
    bool ranged_only = false;
    FaultKind kind = FaultKind::kServiceUnavailable;
    std::size_t after_bytes = 0;
    // kStall, kStallInRequestBody: the longest stall.
    std::chrono::milliseconds stall{0};
    // Matching requests let through before the rule applies.
    int skip = 0;
    // Matching requests the rule applies to after that; -1: every one.
    int count = -1;
};

// A TCP relay on 127.0.0.1 (a free port) to an HTTP server, for tests of
// how a client meets a failing network. Reads each request head, and by the
// first rule that matches it (in order, with applications left) answers 503
// or 404 itself or relays the exchange with a fault in the answer; without a
// match it relays the exchange unchanged. Heads pass on byte for byte (the Host
// header too). One exchange per connection: the connection is closed after
// the answer. Every wait is bounded; thread-safe.
class FaultProxy {
public:
    // upstream: "http://host:port". Throws std::runtime_error when it
    // cannot listen.
    explicit FaultProxy(const std::string& upstream);
    // Opens the gate, cuts every connection and joins every thread.
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string Url() const;

    // Replaces the rules; takes effect for request heads read from now on.
    void SetRules(std::vector<FaultRule> rules);
    void ClearRules() { SetRules({}); }

    // Stalls end at once while the gate is open; it starts closed.
    void OpenGate();
    void CloseGate();

    // Faults applied so far, by kind.
    std::size_t Injected(FaultKind kind) const;
    // Requests that are stalled now; true once at least count are, within
    // the bound.
    bool WaitForStalled(std::size_t count, std::chrono::milliseconds bound) const;
    // "METHOD target" of every request head read.
    std::vector<std::string> Requests() const;

private:
    struct Head;

    void Accept();
    void Serve(int client);
    bool MatchRule(const Head& head, FaultRule* rule);
    // True when the rule's fault cut the answer short.
    bool Relay(int client, const Head& head, const std::string& pending, const FaultRule* rule);
    // Answers 503 or 404 (kind) in place of the server.
    void AnswerItself(int client, const Head& head, const std::string& pending, FaultKind kind);
    // False when the request's body is too short for the rule: then nothing
    // was sent.
    bool ResetInRequestBody(int client, const Head& head, const std::string& pending, std::size_t after_bytes);
    // A connection to the server; -1 on failure.
    int ConnectUpstream();
    // Waits for the gate up to the bound; false when the proxy is stopping.
    bool Stall(std::chrono::milliseconds bound);
    void Count(FaultKind kind);
    // Sends everything; false on failure, when stopping or after the bound.
    // cancel: a further reason to give up, or null.
    bool SendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>* cancel = nullptr);
    // Bytes received, 0 at the end, -1 on failure, when stopping or after
    // the bound.
    long ReceiveSome(int fd, char* buffer, std::size_t size, const std::atomic<bool>* cancel = nullptr);
    void Track(int fd);
    void Untrack(int fd);

    std::string upstream_host_;
    std::uint16_t upstream_port_ = 0;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<FaultRule> rules_;
    std::vector<int> skipped_;
    std::vector<int> applied_;
    bool gate_open_ = false;
    std::size_t stalled_ = 0;
    std::map<FaultKind, std::size_t> injected_;
    std::vector<std::string> requests_;
    std::set<int> live_;
    std::vector<std::thread> connections_;

    std::thread acceptor_;
};

}  // namespace Testing
}  // namespace Network

#endif
