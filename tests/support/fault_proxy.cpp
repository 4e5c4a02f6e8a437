/*
 * Runs the fault-injecting relay: an acceptor thread polls the loopback listener and starts one
 * Serve thread per client connection. Serve reads the request head, picks a rule through
 * MatchRule, and then answers itself, resets partway through the request body, or hands the
 * exchange to Relay. Relay forwards the request body on a second thread while it reads the
 * server's answer and cuts, shortens or stalls its body as the rule says. The rules and their
 * counters, the gate, the stall count, the tallies, the request log, the live sockets and the
 * thread list are all guarded by mutex_. Every receive and send polls in short steps and gives up
 * on stopping_, a cancel flag or kIoBound, which is what lets the destructor end every thread.
 */
#include "tests/support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace Network {
namespace Testing {

namespace {

// Each poll waits at most this long, so every loop rechecks stopping_, its cancel flag and its
// deadline this often.
constexpr int kPollMs = 20;
// The longest any single receive or send may wait: a peer that neither
// reads nor writes for this long has gone.
constexpr std::chrono::seconds kIoBound{30};
// A head that still has no empty line once more than this many bytes are buffered counts as a
// failed read; the check comes before each receive, so the buffer can pass the limit by up to one
// piece.
constexpr std::size_t kLongestHead = 65536;
// The size of each stack buffer, and so the largest piece received or relayed in one step.
constexpr std::size_t kPieceBytes = 16384;

// Sets SIGPIPE to be ignored once per process, through the initialiser of a local static, so a
// write to a peer that has gone returns an error instead of ending the test process.
void IgnoreBrokenPipes() {
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A TCP reset instead of an orderly close.
void ResetAndClose(int fd) {
    // Linger on with a zero timeout makes close drop any unsent data and send a reset instead of a
    // FIN.
    struct linger abort_now = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
    close(fd);
}

}  // namespace

// A request or answer head: its first line and its header lines.
struct FaultProxy::Head {
    // Sent upstream unchanged; Parse and WithContentLength work only from this string.
    std::string bytes;  // as received, up to and with the empty line
    std::string first_line;
    // Kept in arrival order with duplicates, so Value and Has see the first of each name.
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

    // An absent header and one with an empty value both give an empty string; Has tells them
    // apart.
    std::string Value(const std::string& lower_name) const {
        for (const auto& header : headers) {
            if (header.first == lower_name) return header.second;
        }
        return std::string();
    }
    bool Has(const std::string& lower_name) const {
        for (const auto& header : headers) {
            if (header.first == lower_name) return true;
        }
        return false;
    }
    // Takes the space-separated word at index in the first line: for "GET /a HTTP/1.1", 0 gives
    // "GET" and 1 gives "/a", and for an answer "HTTP/1.1 503 Busy", 1 gives "503". An index past
    // the last word gives an empty string.
    std::string Word(std::size_t index) const {
        std::size_t start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            start = first_line.find(' ', start);
            if (start == std::string::npos) return std::string();
            ++start;
        }
        const std::size_t end = first_line.find(' ', start);
        return first_line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    // From bytes ending with the empty line.
    void Parse() {
        std::size_t line_start = 0;
        bool first = true;
        for (;;) {
            const std::size_t line_end = bytes.find("\r\n", line_start);
            // The empty line ends the head, and bytes always ends with one, so the loop stops
            // there and never reads into a body.
            if (line_end == std::string::npos || line_end == line_start) break;
            const std::string line = bytes.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            if (first) {
                first_line = line;
                first = false;
                continue;
            }
            const std::size_t colon = line.find(':');
            // A line with no colon is dropped and is not folded into the header before it.
            if (colon == std::string::npos) continue;
            std::size_t value_start = colon + 1;
            while (value_start < line.size() && (line[value_start] == ' ' || line[value_start] == '\t')) {
                ++value_start;
            }
            std::size_t value_end = line.size();
            while (value_end > value_start && (line[value_end - 1] == ' ' || line[value_end - 1] == '\t')) {
                --value_end;
            }
            // Only the name's case is changed, not its spacing, so "Content-Length :" would be
            // stored with the space and would not match "content-length".
            headers.emplace_back(Lower(line.substr(0, colon)), line.substr(value_start, value_end - value_start));
        }
    }

    // The head with every Content-Length replaced.
    std::string WithContentLength(std::size_t length) const {
        // Rebuilds every CRLF-ended line, the final empty one included, swapping each line whose
        // first 15 characters match "content-length:" in any case; with a length of 100 such a
        // line becomes "Content-Length: 100".
        std::string out;
        std::size_t line_start = 0;
        for (;;) {
            const std::size_t line_end = bytes.find("\r\n", line_start);
            if (line_end == std::string::npos) break;
            const std::string line = bytes.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            // substr on a line shorter than 15 characters yields the whole line, so short lines
            // are compared without error.
            if (Lower(line.substr(0, 15)) == "content-length:") {
                out += "Content-Length: " + std::to_string(length) + "\r\n";
            } else {
                out += line + "\r\n";
            }
        }
        return out;
    }
};

FaultProxy::FaultProxy(const std::string& upstream) {
    IgnoreBrokenPipes();
    std::string rest = upstream;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    const std::size_t colon = rest.rfind(':');
    // The host must be a dotted IPv4 address: ConnectUpstream hands it to inet_pton and looks up
    // no names.
    upstream_host_ = rest.substr(0, colon);
    upstream_port_ = colon == std::string::npos ? 80 : static_cast<std::uint16_t>(std::atoi(rest.c_str() + colon + 1));

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("fault proxy: socket");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port stays zero from the value-initialisation, so the system picks a free one, and
    // getsockname reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener_);
        throw std::runtime_error("fault proxy: listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port_ are ready, because Accept uses listener_ at once.
    acceptor_ = std::thread([this] { Accept(); });
}

FaultProxy::~FaultProxy() {
    // Setting stopping_ before joining lets Accept leave its loop within one poll step; once it is
    // joined, connections_ can no longer grow.
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        gate_open_ = true;
        // shutdown, not close: it wakes every poll on the socket with an end or error, while the
        // owning thread still closes its own descriptor.
        for (int fd : live_) shutdown(fd, SHUT_RDWR);
        changed_.notify_all();
        // The threads are joined outside the lock because each one takes mutex_ to Untrack its
        // sockets before it ends.
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
    // Closed last, after the acceptor that polls it has been joined.
    close(listener_);
}

std::string FaultProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Zeroes the skip and apply counters, so each new rule starts its skip and count afresh; a
// connection already past MatchRule keeps the copy of its rule.
void FaultProxy::SetRules(std::vector<FaultRule> rules) {
    std::lock_guard<std::mutex> hold(mutex_);
    rules_ = std::move(rules);
    skipped_.assign(rules_.size(), 0);
    applied_.assign(rules_.size(), 0);
}

// The notify wakes every thread waiting in Stall; the gate stays open, ending later stalls at
// once, until CloseGate.
void FaultProxy::OpenGate() {
    std::lock_guard<std::mutex> hold(mutex_);
    gate_open_ = true;
    changed_.notify_all();
}

// No notify is needed, since waiters only wait for the gate to open.
void FaultProxy::CloseGate() {
    std::lock_guard<std::mutex> hold(mutex_);
    gate_open_ = false;
}

std::size_t FaultProxy::Injected(FaultKind kind) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = injected_.find(kind);
    return found == injected_.end() ? 0 : found->second;
}

// Stall raises stalled_ and notifies changed_ on entry; after the bound, the predicate's current
// value is returned.
bool FaultProxy::WaitForStalled(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, bound, [&] { return stalled_ >= count; });
}

std::vector<std::string> FaultProxy::Requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

void FaultProxy::Count(FaultKind kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++injected_[kind];
}

// Used for upstream sockets; since the destructor sets stopping_ before its locked shutdown loop,
// a socket tracked after that loop is shut down here instead.
void FaultProxy::Track(int fd) {
    std::lock_guard<std::mutex> hold(mutex_);
    live_.insert(fd);
    // Cut at once when the proxy is already stopping.
    if (stopping_) shutdown(fd, SHUT_RDWR);
}

void FaultProxy::Untrack(int fd) {
    std::lock_guard<std::mutex> hold(mutex_);
    live_.erase(fd);
}

// Each accepted socket enters live_ and gets its Serve thread under the same lock; these threads
// are joined only in the destructor, so connections_ grows with every connection.
void FaultProxy::Accept() {
    while (!stopping_) {
        struct pollfd watch = {listener_, POLLIN, 0};
        if (poll(&watch, 1, kPollMs) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> hold(mutex_);
        live_.insert(fd);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

// The deadline covers the whole call, not each piece: a peer that takes part of the data but
// leaves the rest for kIoBound ends it with false. After POLLOUT, MSG_DONTWAIT keeps a send from
// blocking, and MSG_NOSIGNAL stops SIGPIPE.
bool FaultProxy::SendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>* cancel) {
    const auto end = std::chrono::steady_clock::now() + kIoBound;
    while (size > 0) {
        if (stopping_ || (cancel != nullptr && *cancel) || std::chrono::steady_clock::now() > end) return false;
        struct pollfd watch = {fd, POLLOUT, 0};
        const int ready = poll(&watch, 1, kPollMs);
        if (ready < 0) return false;
        if (ready == 0) continue;
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Returns at the first data, which may be fewer bytes than size; returns 0 when the peer has
// closed in order.
long FaultProxy::ReceiveSome(int fd, char* buffer, std::size_t size, const std::atomic<bool>* cancel) {
    const auto end = std::chrono::steady_clock::now() + kIoBound;
    for (;;) {
        if (stopping_ || (cancel != nullptr && *cancel) || std::chrono::steady_clock::now() > end) return -1;
        struct pollfd watch = {fd, POLLIN, 0};
        const int ready = poll(&watch, 1, kPollMs);
        if (ready < 0) return -1;
        if (ready == 0) continue;
        const ssize_t received = recv(fd, buffer, size, MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return -1;
        }
        return static_cast<long>(received);
    }
}

// Logs every head before the search, matched or not. Rules are tried in order; a rule whose
// filters pass but whose skip is not used up takes the request and returns false without trying
// later rules, while a rule whose count is spent lets later rules try. For example, with skip 1
// and count 2, the first matching request passes unchanged, the next two are faulted, and later
// ones go on to the following rules.
bool FaultProxy::MatchRule(const Head& head, FaultRule* rule) {
    const std::string method = head.Word(0);
    const std::string target = head.Word(1);
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(method + " " + target);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const FaultRule& candidate = rules_[i];
        if (!candidate.method.empty() && candidate.method != method) continue;
        if (!candidate.path_part.empty() && target.find(candidate.path_part) == std::string::npos) continue;
        if (candidate.ranged_only && !head.Has("range")) continue;
        // A missing or non-numeric Content-Length parses as 0, so a request-body rule never
        // matches such a request.
        if ((candidate.kind == FaultKind::kResetInRequestBody ||
             candidate.kind == FaultKind::kStallInRequestBody) &&
            std::strtoull(head.Value("content-length").c_str(), nullptr, 10) <= candidate.after_bytes) {
            continue;
        }
        if (skipped_[i] < candidate.skip) {
            ++skipped_[i];
            return false;
        }
        // A count of -1 never runs out; a count of 0 applies to no request once the skip is done.
        if (candidate.count >= 0 && applied_[i] >= candidate.count) continue;
        ++applied_[i];
        *rule = candidate;
        return true;
    }
    return false;
}

void FaultProxy::Serve(int client) {
    std::string pending;
    char buffer[kPieceBytes];
    std::size_t head_end;
    bool have_head = true;
    // Bytes read past the empty line, the start of a body, stay in pending and are passed on with
    // the head.
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        const long received = pending.size() > kLongestHead ? -1 : ReceiveSome(client, buffer, sizeof buffer);
        if (received <= 0) {
            // A client that closes, times out or sends an over-long head before finishing the head
            // gets no answer and is just closed.
            have_head = false;
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(received));
    }
    if (have_head) {
        Head head;
        head.bytes = pending.substr(0, head_end + 4);
        pending.erase(0, head_end + 4);
        head.Parse();
        FaultRule rule;
        const bool matched = MatchRule(head, &rule);
        if (matched && (rule.kind == FaultKind::kServiceUnavailable || rule.kind == FaultKind::kNotFound)) {
            AnswerItself(client, head, pending, rule.kind);
        } else if (matched && rule.kind == FaultKind::kResetInRequestBody) {
            // True means a reset, or an attempt at one, took place, so the client is reset too; on
            // false the exchange is relayed unchanged.
            if (ResetInRequestBody(client, head, pending, rule.after_bytes)) {
                Untrack(client);
                ResetAndClose(client);
                return;
            }
            Relay(client, head, pending, nullptr);
        } else if (Relay(client, head, pending, matched ? &rule : nullptr) &&
                   rule.kind == FaultKind::kResetInBody) {
            Untrack(client);
            ResetAndClose(client);
            return;
        }
    }
    Untrack(client);
    // Shutting the write side first sends a FIN before the descriptor is closed.
    shutdown(client, SHUT_WR);
    close(client);
}

void FaultProxy::AnswerItself(int client, const Head& head, const std::string& pending, FaultKind kind) {
    // Take the body first unless the client waits for a go-ahead: an unread
    // body would turn the close into a reset.
    if (Lower(head.Value("expect")) != "100-continue") {
        // Counts body bytes already in pending: with Content-Length 100 and 30 bytes pending, 70
        // more are read. If the client fails or leaves before then, nothing is answered and the
        // fault is not counted.
        const std::size_t length = std::strtoull(head.Value("content-length").c_str(), nullptr, 10);
        std::size_t taken = std::min(length, pending.size());
        char buffer[kPieceBytes];
        while (taken < length) {
            const long received = ReceiveSome(client, buffer, std::min(sizeof buffer, length - taken));
            if (received <= 0) return;
            taken += static_cast<std::size_t>(received);
        }
    }
    Count(kind);
    const std::string status = kind == FaultKind::kNotFound ? "404 Not Found" : "503 Service Unavailable";
    // The body is the status text without its code, for example "Not Found (fault proxy)", and
    // Connection: close matches the close that follows.
    const std::string body = status.substr(4) + " (fault proxy)";
    const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    SendAll(client, answer.data(), answer.size());
}

// Raising stalled_ and notifying lets WaitForStalled see this wait. A bound that runs out also
// returns true, so the caller goes on; only stopping gives false.
bool FaultProxy::Stall(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(mutex_);
    ++stalled_;
    changed_.notify_all();
    changed_.wait_for(hold, bound, [this] { return gate_open_ || stopping_.load(); });
    --stalled_;
    return !stopping_;
}

int FaultProxy::ConnectUpstream() {
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (upstream < 0) return -1;
    // Tracked before connect, so the socket is in live_ from the start for the destructor's
    // shutdown.
    Track(upstream);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(upstream_port_);
    inet_pton(AF_INET, upstream_host_.c_str(), &address.sin_addr);
    if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Untrack(upstream);
        close(upstream);
        return -1;
    }
    return upstream;
}

bool FaultProxy::ResetInRequestBody(int client, const Head& head, const std::string& pending,
                                    std::size_t after_bytes) {
    // Only the first after_bytes of the body go upstream, and the server's own 100 Continue is
    // never read, because the head goes on unchanged.
    const std::size_t length = std::strtoull(head.Value("content-length").c_str(), nullptr, 10);
    if (length <= after_bytes) return false;
    const int upstream = ConnectUpstream();
    // True even without a server connection, so Serve still resets the client.
    if (upstream < 0) return true;
    // pending may hold more than after_bytes; the surplus is never sent. With after_bytes 1000 and
    // 300 bytes pending, 300 go at once and the rest is read from the client in pieces no larger
    // than what is still missing.
    std::size_t sent = std::min(after_bytes, pending.size());
    bool relayed = SendAll(upstream, head.bytes.data(), head.bytes.size()) && SendAll(upstream, pending.data(), sent);
    // A client waiting for the go-ahead gets it here: the server's own is
    // never relayed.
    if (relayed && Lower(head.Value("expect")) == "100-continue") {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        relayed = SendAll(client, kContinue.data(), kContinue.size());
    }
    char buffer[kPieceBytes];
    while (relayed && sent < after_bytes) {
        const long received = ReceiveSome(client, buffer, std::min(sizeof buffer, after_bytes - sent));
        relayed = received > 0 && SendAll(upstream, buffer, static_cast<std::size_t>(received));
        if (relayed) sent += static_cast<std::size_t>(received);
    }
    // Counted only when all after_bytes got through before the reset.
    if (relayed) Count(FaultKind::kResetInRequestBody);
    Untrack(upstream);
    ResetAndClose(upstream);
    return true;
}

// Runs two loops at once: a pump thread forwarding the request body and this thread reading the
// answer. Setting answered and shutting down the upstream socket end the pump, so the pump never
// outlives the answer.
bool FaultProxy::Relay(int client, const Head& head, const std::string& pending, const FaultRule* rule) {
    const int upstream = ConnectUpstream();
    if (upstream < 0) return false;
    if (!SendAll(upstream, head.bytes.data(), head.bytes.size())) {
        Untrack(upstream);
        close(upstream);
        return false;
    }

    // The request body goes on beside the answer: a client that asked for
    // a go-ahead sends it only after the server's 100.
    const std::size_t request_length = std::strtoull(head.Value("content-length").c_str(), nullptr, 10);
    std::atomic<bool> answered{false};
    const bool stall_body = rule != nullptr && rule->kind == FaultKind::kStallInRequestBody;
    // The largest size_t serves as no stall point: the min with it changes nothing, and sent never
    // reaches it.
    const std::size_t stall_at = stall_body ? rule->after_bytes : ~std::size_t{0};
    const std::chrono::milliseconds stall = stall_body ? rule->stall : std::chrono::milliseconds{0};
    // The init-capture gives the pump its own copy of pending.
    std::thread body_pump([this, client, upstream, request_length, first = pending, &answered, stall_at, stall] {
        // Traced with a length of 5000, 1200 bytes pending and a stall at 800: 800 go from the
        // copy, then the stall, then the other 400 from the copy, then 3800 read from the client.
        std::size_t sent = std::min({request_length, first.size(), stall_at});
        if (!SendAll(upstream, first.data(), sent, &answered)) return;
        char buffer[kPieceBytes];
        while (sent < request_length) {
            if (sent == stall_at) {
                Count(FaultKind::kStallInRequestBody);
                if (!Stall(stall)) return;
                if (sent < first.size()) {
                    // Sends what pending still holds past the stall point before reading the
                    // client again.
                    const std::size_t rest = std::min(request_length, first.size()) - sent;
                    if (!SendAll(upstream, first.data() + sent, rest, &answered)) return;
                    sent += rest;
                    continue;
                }
            }
            // Before the stall point, each read is capped at the bytes still missing to reach it,
            // so the pump stops exactly there.
            const std::size_t want = std::min(sizeof buffer, (sent < stall_at ? stall_at : request_length) - sent);
            const long received = ReceiveSome(client, buffer, want, &answered);
            if (received <= 0 || !SendAll(upstream, buffer, static_cast<std::size_t>(received), &answered)) return;
            sent += static_cast<std::size_t>(received);
        }
    });

    bool cut = false;
    // An answer to HEAD carries no body even when it states a Content-Length.
    const bool no_body = head.Word(0) == "HEAD";
    std::string answer;
    char buffer[kPieceBytes];
    for (;;) {
        std::size_t head_end;
        bool complete = true;
        // answer can already hold bytes read past an earlier head, so it is searched before each
        // receive.
        while ((head_end = answer.find("\r\n\r\n")) == std::string::npos) {
            const long received = answer.size() > kLongestHead ? -1 : ReceiveSome(upstream, buffer, sizeof buffer);
            if (received <= 0) {
                complete = false;
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(received));
        }
        if (!complete) break;
        Head reply;
        reply.bytes = answer.substr(0, head_end + 4);
        answer.erase(0, head_end + 4);
        reply.Parse();
        const int status = std::atoi(reply.Word(1).c_str());
        // Interim 1xx heads go to the client as they are, and the loop then reads the next head;
        // the server's 100 Continue reaches a waiting client this way.
        if (status >= 100 && status < 200) {
            if (!SendAll(client, reply.bytes.data(), reply.bytes.size())) break;
            continue;
        }
        // The body: a known length, or whatever comes until the server closes.
        const bool has_length = reply.Has("content-length") && Lower(reply.Value("transfer-encoding")).empty();
        std::size_t length = has_length ? std::strtoull(reply.Value("content-length").c_str(), nullptr, 10)
                                        : ~std::size_t{0};
        if (no_body || status == 204 || status == 304) length = 0;
        std::size_t limit = length;
        std::string out_head = reply.bytes;
        // Faults touch only answers with a body, and a request-body stall rule leaves the answer
        // alone; a 204, for example, goes through unchanged and uncounted.
        const bool faulted = rule != nullptr && !stall_body && length > 0;
        if (faulted) {
            // With after_bytes 100 and Content-Length 1000, the limit is 100, and kShortenedLength
            // sends the head with Content-Length 100; when after_bytes is at least the length,
            // nothing is cut.
            limit = std::min(rule->after_bytes, length);
            if (rule->kind == FaultKind::kShortenedLength && has_length && limit < length) {
                out_head = reply.WithContentLength(limit);
            }
        }
        if (!SendAll(client, out_head.data(), out_head.size())) break;
        std::size_t relayed = 0;
        bool ended = false;
        // Sends leftover bytes in answer before receiving more, never past end, so for a stall the
        // bytes beyond the limit wait in answer. ended records that the server closed or failed,
        // as distinct from a failed send to the client.
        auto relay_upto = [&](std::size_t end) {
            while (relayed < end) {
                if (answer.empty()) {
                    const long received = ReceiveSome(upstream, buffer, sizeof buffer);
                    if (received <= 0) {
                        ended = true;
                        return false;
                    }
                    answer.assign(buffer, static_cast<std::size_t>(received));
                }
                const std::size_t piece = std::min(answer.size(), end - relayed);
                if (!SendAll(client, answer.data(), piece)) return false;
                answer.erase(0, piece);
                relayed += piece;
            }
            return true;
        };
        if (!faulted) {
            // With the largest size_t as length, this relays until the server closes.
            relay_upto(length);
            break;
        }
        const bool reached = relay_upto(limit);
        if (rule->kind == FaultKind::kStall) {
            if (reached) {
                Count(FaultKind::kStall);
                // After the stall the rest is relayed, unless the proxy is stopping or the server
                // has already closed.
                if (Stall(rule->stall) && !ended) relay_upto(length);
            }
        } else if (reached && limit < length) {
            Count(rule->kind);
            cut = true;
        }
        break;
    }
    // Stop the pump when the client never sends the whole body.
    answered = true;
    shutdown(upstream, SHUT_RDWR);
    // Joined before close, so the pump never uses the descriptor after it is closed.
    body_pump.join();
    Untrack(upstream);
    close(upstream);
    return cut;
}

}  // namespace Testing
}  // namespace Network
