/*
 * Runs a loopback HTTP/1.1 server for tests. A listener thread accepts connections and starts one
 * thread per connection; that thread reads requests, records them and plays the next queued
 * answer. The queue, the recorded requests, the live channel set and the thread list share one
 * mutex. One condition variable wakes request waiters and pauses, and the atomic stopping flag
 * lets every loop see shutdown. The destructor stops the acceptor first, then interrupts live
 * channels and joins the connection threads.
 */
#include "tests/support/http_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "tests/support/http_channel.h"
#include "tests/support/tls_test_authority.h"

namespace Network {
namespace Testing {

namespace {

// Bounds how long the accept loop and the hold wait go without checking the stopping flag.
constexpr int kPollMs = 20;
constexpr std::size_t kReceiveBytes = 16384;

// A TLS write to a client that has gone must fail, not kill the test.
void IgnoreBrokenPipes() {
    // The function-local static runs the signal call once per process, and the setting then holds
    // for the whole process.
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

SSL_CTX* MakeTlsContext(TlsTestAuthority& authority, const HttpStandInOptions& options) {
    const std::string server_file =
        authority.Issue("server.pem", "zov stand-in", options.certificate_names, false);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("stand-in: TLS context");
    if (SSL_CTX_use_certificate_chain_file(context, server_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, server_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("stand-in: server certificate");
    }
    if (options.require_client_certificate) {
        SSL_CTX_load_verify_locations(context, authority.BundlePath().c_str(), nullptr);
        // A client without a certificate from the authority's bundle fails the handshake, so Open
        // returns false and the connection is dropped without recording a request.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return context;
}

}  // namespace

HttpStandIn::HttpStandIn(HttpStandInOptions options)
    : options_(std::move(options)), default_answer_(HttpAnswer(500, "No Scripted Answer")) {
    IgnoreBrokenPipes();
    if (options_.tls) {
        authority_.reset(new TlsTestAuthority());
        tls_ = MakeTlsContext(*authority_, options_);
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("stand-in: socket");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back into address.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener_);
        if (tls_ != nullptr) SSL_CTX_free(tls_);
        throw std::runtime_error("stand-in: listen");
    }
    port_ = ntohs(address.sin_port);
    // The acceptor starts last, once the listener and TLS context it uses are ready.
    acceptor_ = std::thread([this] { Accept(); });
}

HttpStandIn::~HttpStandIn() {
    // Setting the flag first lets Accept leave its loop within one poll interval. Joining it
    // before the swap below means no connection thread can be added after the swap.
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Interrupt wakes channels blocked in Receive or Send, and notify_all wakes pauses so they
        // see stopping_.
        for (const auto& channel : live_) channel->Interrupt();
        changed_.notify_all();
        connections.swap(connections_);
    }
    // Threads are joined outside the lock because Serve takes the mutex in Forget and when
    // recording.
    for (std::thread& connection : connections) connection.join();
    close(listener_);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string HttpStandIn::Url() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpStandIn::Enqueue(HttpAnswer answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_.push_back(std::move(answer));
}

void HttpStandIn::SetDefaultAnswer(HttpAnswer answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    default_answer_ = std::move(answer);
}

std::vector<RecordedRequest> HttpStandIn::Requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

bool HttpStandIn::WaitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> hold(mutex_);
    // Counts requests recorded on every connection; a count of 0 is met at once.
    return changed_.wait_for(hold, bound, [&] { return requests_.size() >= count; });
}

std::size_t HttpStandIn::ConnectionCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return connection_count_;
}

void HttpStandIn::Accept() {
    while (!stopping_) {
        struct pollfd watch = {listener_, POLLIN, 0};
        if (poll(&watch, 1, kPollMs) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Failed accepts are ignored and the loop keeps listening.
        if (fd < 0) continue;
        auto channel = std::make_shared<HttpChannel>(fd, tls_);
        std::lock_guard<std::mutex> hold(mutex_);
        // The count includes connections that later fail the handshake or send nothing.
        ++connection_count_;
        live_.insert(channel);
        // The channel enters the live set and the thread list under one lock, so the destructor's
        // interrupt reaches it even before its thread runs.
        connections_.emplace_back([this, channel] { Serve(channel); });
    }
}

void HttpStandIn::Forget(const std::shared_ptr<HttpChannel>& channel) {
    std::lock_guard<std::mutex> hold(mutex_);
    // After this, Serve's own pointer is normally the last one, so the channel's destructor runs
    // when Serve returns.
    live_.erase(channel);
}

void HttpStandIn::Serve(std::shared_ptr<HttpChannel> channel) {
    if (!stopping_ && channel->Open()) {
        // Read once per connection after the handshake and copied into each of its requests.
        const std::string subject = channel->PeerCertificateSubject();
        // Bytes received past one request stay here for the next, so pipelined requests on one
        // connection are each recorded.
        std::string pending;
        for (;;) {
            RecordedRequest request;
            request.client_certificate_subject = subject;
            if (!ReadRequest(*channel, pending, &request)) break;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                // The request is recorded and waiters are woken before its answer is picked, so
                // WaitForRequests can return while the answer is still being sent.
                requests_.push_back(request);
                changed_.notify_all();
            }
            const HttpAnswer answer = NextAnswer();
            if (answer.GetEnding() == HttpAnswer::Ending::kReset) {
                // Play sends the head and the cut body; its false result is expected for a reset
                // and ignored.
                Play(*channel, answer);
                // Out of the live set first: the descriptor is closed here
                // and its number may be reused at once.
                Forget(channel);
                channel->Reset();
                return;
            }
            // False ends the loop for a close, a hold, a failed send or shutdown; the channel's
            // destructor then closes in order.
            if (!Play(*channel, answer)) break;
        }
    }
    Forget(channel);
}

bool HttpStandIn::ReadMore(HttpChannel& channel, std::string& pending) {
    char buffer[kReceiveBytes];
    const std::size_t received = channel.Receive(buffer, sizeof(buffer));
    if (received == 0) return false;
    pending.append(buffer, received);
    return true;
}

bool HttpStandIn::ReadRequest(HttpChannel& channel, std::string& pending,
                              RecordedRequest* request) {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(channel, pending)) return false;
    }
    // The head keeps the four bytes of the empty line.
    request->head = pending.substr(0, head_end + 4);
    request->raw = request->head;
    pending.erase(0, head_end + 4);
    // An unparsable head ends the connection without recording anything.
    if (!ParseRequestHead(request->head, request)) return false;

    if (strcasecmp(request->HeaderValue("Expect").c_str(), "100-continue") == 0) {
        // The interim 100 goes out before any body byte is awaited, so a client waiting for it can
        // go on.
        if (!channel.Send("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    // Chunked framing is checked first; Content-Length is then ignored.
    if (strcasecmp(request->HeaderValue("Transfer-Encoding").c_str(), "chunked") == 0) {
        request->chunked = true;
        for (;;) {
            std::size_t line_end;
            while ((line_end = pending.find("\r\n")) == std::string::npos) {
                if (!ReadMore(channel, pending)) return false;
            }
            // strtoul stops at the first non-hex character, so a chunk extension after ";" is
            // ignored.
            const std::size_t size = std::strtoul(pending.substr(0, line_end).c_str(), nullptr, 16);
            if (size == 0) {
                // Trailer lines, then the empty line.
                std::size_t line_start = line_end + 2;
                for (;;) {
                    const std::size_t next = pending.find("\r\n", line_start);
                    if (next == std::string::npos) {
                        if (!ReadMore(channel, pending)) return false;
                        continue;
                    }
                    // An empty line ends the trailers. Example: for pending "0\r\n\r\n", line_end
                    // is 1 and line_start is 3, and the next CRLF is found at 3. The five bytes up
                    // to line_start + 2 are then recorded and erased.
                    if (next == line_start) break;
                    line_start = next + 2;
                }
                request->raw += pending.substr(0, line_start + 2);
                pending.erase(0, line_start + 2);
                return true;
            }
            // Example: "5\r\nhello\r\n" has line_end 1, so chunk_end is 1 + 2 + 5 + 2 = 10, the
            // whole chunk with its closing CRLF.
            const std::size_t chunk_end = line_end + 2 + size + 2;
            while (pending.size() < chunk_end) {
                if (!ReadMore(channel, pending)) return false;
            }
            request->body += pending.substr(line_end + 2, size);
            request->raw += pending.substr(0, chunk_end);
            pending.erase(0, chunk_end);
        }
    }
    const std::string length_text = request->HeaderValue("Content-Length");
    const std::size_t length =
        length_text.empty() ? 0 : std::strtoull(length_text.c_str(), nullptr, 10);
    while (pending.size() < length) {
        if (!ReadMore(channel, pending)) return false;
    }
    request->body = pending.substr(0, length);
    request->raw += request->body;
    // Anything past the body stays in pending as the start of the next request.
    pending.erase(0, length);
    return true;
}

HttpAnswer HttpStandIn::NextAnswer() {
    std::lock_guard<std::mutex> hold(mutex_);
    // The default answer is copied, so it serves every later request until replaced.
    if (answers_.empty()) return default_answer_;
    HttpAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

bool HttpStandIn::Pause(std::chrono::milliseconds pause) {
    // A zero or negative pause skips waiting but still reports shutdown.
    if (pause.count() <= 0) return !stopping_;
    std::unique_lock<std::mutex> hold(mutex_);
    // The wait ends early when the destructor sets stopping_ and notifies. Wakeups for new
    // requests re-check the predicate and keep waiting.
    changed_.wait_for(hold, pause, [this] { return stopping_.load(); });
    return !stopping_;
}

bool HttpStandIn::Play(HttpChannel& channel, const HttpAnswer& answer) {
    if (!Pause(answer.HeadPause())) return false;
    if (!channel.Send(answer.HeadBytes())) return false;
    const std::string& body = answer.BodyBytes();
    const bool cut = answer.GetEnding() == HttpAnswer::Ending::kReset ||
                     answer.GetEnding() == HttpAnswer::Ending::kHold;
    // Only reset and hold cut the body. Example: a 10-byte body with CutAfter 4 sends 4 bytes;
    // with CutAfter 50 it sends all 10.
    const std::size_t to_send = cut ? std::min(answer.CutAfter(), body.size()) : body.size();
    const std::size_t piece =
        answer.PieceSize() > 0 ? answer.PieceSize() : std::max<std::size_t>(to_send, 1);
    for (std::size_t sent = 0; sent < to_send; sent += piece) {
        if (!channel.Send(body.substr(sent, std::min(piece, to_send - sent)))) return false;
        // Pauses fall only between pieces: 10 bytes in pieces of 4 go as 4, 4 and 2 with two
        // pauses, none after the last.
        if (sent + piece < to_send && !Pause(answer.PiecePause())) return false;
    }
    switch (answer.GetEnding()) {
        case HttpAnswer::Ending::kKeepOpen:
            // Only a keep-open answer lets Serve read another request on this connection.
            return true;
        case HttpAnswer::Ending::kClose:
        case HttpAnswer::Ending::kReset:
            return false;
        case HttpAnswer::Ending::kHold:
            // Stays silent until the peer sends, closes or resets, or the server stops, checking
            // every kPollMs.
            while (!stopping_ && !channel.PeerStirred(kPollMs)) {
            }
            return false;
    }
    // Reached only for an Ending value outside the listed enumerators.
    return false;
}

}  // namespace Testing
}  // namespace Network
