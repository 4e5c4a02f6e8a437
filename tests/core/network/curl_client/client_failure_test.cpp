// Transport failures, redirects that are not followed, the stored error,
// and exceptions thrown by the request's callbacks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/network/curl_client/session_factory.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/curl_client/http_test_request.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Http {
namespace Testing {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;

constexpr auto kBound = std::chrono::seconds(10);

// A port on 127.0.0.1 that is bound but not listening: connecting to it
// is refused, and nobody else can take it while the object lives.
class RefusingPort {
public:
    // The address leaves the port at zero, so bind lets the kernel pick a free loopback port, and
    // getsockname then reads which one was chosen; the socket never listens, so a connect to it is
    // refused while it stays bound.
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    // Closing releases the port, so the object must outlive every transfer aimed at it.
    ~RefusingPort() { close(fd_); }
    std::uint16_t Port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

TEST(ClientFailureTest, ARefusedPortGivesItsTransportCodeFromThePerformSite) {
    RefusingPort port;
    std::shared_ptr<Client> client = MakeClient("127.0.0.1:" + std::to_string(port.Port()));
    TestRequest request("/c/o");
    const Common::Error error = ErrorOf([&] { client->Get(request); });
    EXPECT_TRUE(IsTransportError(error, 7));  // couldn't connect
    EXPECT_FALSE(error.Message().empty()) << "libcurl's error text";
    // File, function and line of the recorded location are compared exactly; the expected line is
    // a literal, so it has to follow any edit that moves that site.
    EXPECT_STREQ(error.Location().file, "core/network/curl_client/processor");
    EXPECT_STREQ(error.Location().function, "Perform");
    EXPECT_EQ(error.Location().line, 169u);
    // No status was ever set, because nothing answered the connect.
    EXPECT_TRUE(request.statuses.empty());
}

TEST(ClientFailureTest, OnlyHttpAndHttpsAreSpoken) {
    // Each scheme other than http or https must fail with libcurl's unsupported-protocol code and
    // deliver no body, even the file URL that names a local path.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:1", "dict://127.0.0.1:1",
                            "gopher://127.0.0.1:1"}) {
        std::shared_ptr<Client> client = MakeClient(url);
        TestRequest request("");
        const Common::Error error = ErrorOf([&] { client->Get(request); });
        EXPECT_TRUE(IsTransportError(error, 1)) << url;  // unsupported protocol
        EXPECT_EQ(request.Body(), "") << url;
    }
}

TEST(ClientFailureTest, AHeaderThatWouldBreakItsLineIsRefusedBeforeSending) {
    struct Case {
        const char* name;
        std::string header;
        std::string value;
    };
    // Each value or name would split one header into two lines or end it early; the NUL case
    // builds its string with an explicit length of three so the byte after the NUL is kept.
    const Case kCases[] = {
        {"line break in a value", "X-Copy-From", "c/a\r\nX-Delete-At: 1"},
        {"bare line feed in a value", "X-Object-Meta-A", "x\nX-Injected: 1"},
        {"NUL in a value", "X-Object-Meta-A", std::string("x\0y", 3)},
        {"line break in a name", "X-A\r\nX-Injected", "1"},
        {"colon in a name", "X-A: 1\r\nX", "2"},
    };
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    for (const Case& c : kCases) {
        TestRequest request("/c/o");
        request.SetHeader(c.header, c.value);
        const Common::Error error = ErrorOf([&] { client->Get(request); });
        EXPECT_TRUE(IsTransportError(error, 43)) << c.name;  // bad argument
    }
    // Zero recorded requests over all five cases shows each refusal came before anything was sent.
    EXPECT_EQ(server.Requests().size(), 0u) << "nothing went out";
    // The same client then sends a plain header normally, so a refused header leaves the client
    // usable.
    TestRequest fine("/c/o");
    fine.SetHeader("X-Object-Meta-A", "plain value");
    client->Get(fine);
    EXPECT_EQ(fine.LastStatus(), 200);
}

// Two stalls: one holds after the first 10 of 100000 body bytes, the other waits 30 seconds before
// the head; with low_speed_time_s set to 1, both must end with the timeout code well before that
// pause runs out.
TEST(ClientFailureTest, AStallEndsByTheLowSpeedLimit) {
    const struct {
        const char* name;
        HttpAnswer answer;
        std::size_t body_received;
    } cases[] = {
        {"in the middle of the body",
         HttpAnswer(200).Body(std::string(100000, 's')).HoldAfterBodyBytes(10), 10},
        {"before the answer",
         HttpAnswer(200).Body("late").PauseBeforeHead(std::chrono::seconds(30)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpStandIn server;
        server.Enqueue(c.answer);
        ConnectionParameters connection = Connection(server.Url());
        connection.low_speed_time_s = 1;
        std::shared_ptr<Client> client = Curl::CreateClient(connection, nullptr);
        TestRequest request("/c/slow");
        const Common::Error error = ErrorOf([&] { client->Get(request); });
        EXPECT_TRUE(IsTransportError(error, 28));  // operation timed out
        // The body holds exactly the bytes sent before the stall: ten 's' characters, or nothing
        // when the head never came.
        EXPECT_EQ(request.Body(), std::string(c.body_received, 's'));
    }
}

TEST(ClientFailureTest, AResetInTheMiddleOfABodyIsATransportFailure) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200).Body(std::string(50000, 'r')).ResetAfterBodyBytes(1000));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    TestRequest request("/c/o");
    const Common::Error error = ErrorOf([&] { client->Get(request); });
    // Which one depends on whether the reset overtakes the bytes before it.
    EXPECT_TRUE(IsTransportError(error, 56) || IsTransportError(error, 18))
        << std::hex << error.Code();
    // The reset follows byte 1000, so no more than 1000 bytes can have arrived.
    EXPECT_LE(request.Body().size(), 1000u);
}

TEST(ClientFailureTest, RedirectsAreReturnedNotFollowed) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        HttpStandIn server;
        HttpStandIn elsewhere;
        // The first answer points back at the same server and the second at another one; the GET
        // gets the first and the POST the second, each carrying a credential header, and the POST
        // also a password body.
        server.Enqueue(HttpAnswer(status).Header("Location", server.Url() + "/moved"));
        server.Enqueue(HttpAnswer(status).Header("Location", elsewhere.Url() + "/steal"));
        server.SetDefaultAnswer(HttpAnswer(200));
        elsewhere.SetDefaultAnswer(HttpAnswer(200));
        // The record asks for redirects, as every maker's record does.
        ConnectionParameters connection = Connection(server.Url());
        // The largest 32-bit value, so the limit alone never stops a follow.
        connection.redirect_limit = 0xFFFFFFFF;
        std::shared_ptr<Client> client = Curl::CreateClient(connection, nullptr);

        TestRequest get("/c/o");
        get.SetHeader("X-Auth-Token", "tok");
        client->Get(get);
        EXPECT_EQ(get.LastStatus(), status);

        TestRequest post("/v3/auth/tokens");
        post.SetHeader("X-Auth-Key", "key");
        StringBody body("{\"password\": \"hunter2\"}");
        client->Post(post, body);
        EXPECT_EQ(post.LastStatus(), status);

        // The transfer is over when the call returns; a followed redirect
        // would have been sent before.
        EXPECT_EQ(server.Requests().size(), 2u);
        // The two recorded requests are the GET and the POST; a followed redirect would add a
        // third on this server or reach the other one, which must not even see a connection.
        EXPECT_EQ(elsewhere.Requests().size(), 0u);
        EXPECT_EQ(elsewhere.ConnectionCount(), 0u);
    }
}

TEST(ClientFailureTest, AStoredErrorRefusesEveryTransferUntilSuccessIsStored) {
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    std::shared_ptr<Curl::SessionFactory> pool = Curl::SessionFactory::GetInstance(60);
    const Common::Error stored(0x40014, "stopped", Common::MakeErrorLocation("t", "t", 1));
    client->SetError(stored);
    const std::vector<std::function<void(TestRequest&)>> calls = {
        [&](TestRequest& r) { client->Head(r); },
        [&](TestRequest& r) { client->Get(r); },
        [&](TestRequest& r) {
            StringBody b("x");
            client->Put(r, b);
        },
        [&](TestRequest& r) {
            StringBody b("x");
            client->Post(r, b);
        },
        [&](TestRequest& r) { client->Delete(r); },
    };
    // Each of the five verbs must throw the stored error, unchanged in code, message and record.
    for (const auto& call : calls) {
        TestRequest request("/o");
        const Common::Error error = ErrorOf([&] { call(request); });
        EXPECT_EQ(error.Code(), 0x40014u);
        EXPECT_EQ(error.Message(), u"stopped");
        EXPECT_EQ(error.Record(), stored.Record()) << "a copy of the stored error";
    }
    // A zero pooled count and zero connections show each refusal happened before a handle was
    // borrowed or a socket opened.
    EXPECT_EQ(pool->PooledCount(), 0u) << "no handle was borrowed";
    EXPECT_EQ(server.ConnectionCount(), 0u);

    // Storing a default-constructed Error, which is success, reopens the client; each verb then
    // gets its 200, and the server sees exactly five requests.
    client->SetError(Common::Error());
    for (const auto& call : calls) {
        TestRequest request("/o");
        call(request);
        EXPECT_EQ(request.LastStatus(), 200);
    }
    EXPECT_EQ(server.Requests().size(), calls.size());
}

// A request whose callbacks throw where the test says.
class ThrowingRequest : public TestRequest {
public:
    // Selects which callback throws: the body sink, the header callback, the status setter, or
    // none, the last used when only the upload body throws.
    enum class Where { kNowhere, kWrite, kHeader, kStatus };
    // sink_ is declared after where_ and thrower_, so it is built last; it only keeps a reference
    // to this request.
    explicit ThrowingRequest(Where where, std::function<void()> thrower)
        : TestRequest("/o"), where_(where), thrower_(std::move(thrower)), sink_(*this) {}

    void OnResponseHeader(const std::string& name, const std::string& value) override {
        if (where_ == Where::kHeader) thrower_();
        TestRequest::OnResponseHeader(name, value);
    }
    void SetStatus(std::int64_t status) override {
        if (where_ == Where::kStatus) thrower_();
        TestRequest::SetStatus(status);
    }
    OutputStream* GetOutputStream() override { return &sink_; }

private:
    class Sink : public OutputStream {
    public:
        explicit Sink(ThrowingRequest& owner) : owner_(owner) {}
        void Reserve(std::uint64_t) override {}
        void Write(const void* data, std::size_t length, std::size_t* written) override {
            if (owner_.where_ == Where::kWrite) owner_.thrower_();
            // After the throw check, bytes go on to the base request's receiver, so Body() still
            // collects what arrived.
            owner_.receiver.Write(data, length, written);
        }

    private:
        ThrowingRequest& owner_;
    };

    Where where_;
    std::function<void()> thrower_;
    Sink sink_;
};

// Reports 100 bytes to upload but throws on the first read, so a PUT fails while sending its body.
class ThrowingBody : public InputStream {
public:
    std::uint64_t GetSize() override { return 100; }
    void Read(void*, std::size_t, std::size_t*) override { throw std::runtime_error("read"); }
};

TEST(ClientFailureTest, ExceptionsOfCallbacksReachTheCallerAfterTheTransfer) {
    const Common::Error thrown(0x40001, "sink", Common::MakeErrorLocation("t", "t", 2));
    const struct {
        const char* name;
        ThrowingRequest::Where where;
        bool common_error;
        bool throwing_body;
    } cases[] = {
        {"sink, Common::Error", ThrowingRequest::Where::kWrite, true, false},
        {"sink, std::exception", ThrowingRequest::Where::kWrite, false, false},
        {"header", ThrowingRequest::Where::kHeader, true, false},
        {"status", ThrowingRequest::Where::kStatus, false, false},
        {"body source", ThrowingRequest::Where::kNowhere, false, true},
    };
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200).Body("body"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    std::shared_ptr<Curl::SessionFactory> pool = Curl::SessionFactory::GetInstance(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The thrower raises the shared Common::Error or a runtime_error named after the case; the
        // body-source case never calls it, since its request throws nowhere.
        ThrowingRequest request(c.where, [&] {
            if (c.common_error) thrown.Throw();
            throw std::runtime_error(c.name);
        });
        ThrowingBody body;
        bool caught_error = false;
        bool caught_exception = false;
        try {
            if (c.throwing_body) {
                client->Put(request, body);
            } else {
                client->Get(request);
            }
        } catch (const Common::Error& error) {
            caught_error = true;
            EXPECT_EQ(error.Record(), thrown.Record());
        } catch (const std::runtime_error& error) {
            caught_exception = true;
            // In the body-source case the message comes from ThrowingBody::Read.
            EXPECT_STREQ(error.what(), c.throwing_body ? "read" : c.name);
        }
        EXPECT_EQ(caught_error, c.common_error);
        EXPECT_EQ(caught_exception, !c.common_error);
        // One pooled handle after every case: the handle of the failed transfer was returned and
        // is the one reused each time.
        EXPECT_EQ(pool->PooledCount(), 1u) << "the handle went back";

        TestRequest next("/after");
        client->Get(next);
        EXPECT_EQ(next.Body(), "body") << "the client and its handle still work";
    }
}

// The sink reports half of each write as taken; for the 10-byte body it claims 5, and libcurl ends
// the transfer with its write error, code 23.
TEST(ClientFailureTest, ASinkThatTakesLessEndsTheTransfer) {
    class HalfSink : public TestRequest {
    public:
        HalfSink() : TestRequest("/o"), sink_(*this) {}
        OutputStream* GetOutputStream() override { return &sink_; }

    private:
        struct Sink : OutputStream {
            explicit Sink(HalfSink& owner) : owner(owner) {}
            void Reserve(std::uint64_t) override {}
            void Write(const void*, std::size_t length, std::size_t* written) override {
                *written = length / 2;
            }
            HalfSink& owner;
        } sink_;
    };
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200).Body("0123456789"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    HalfSink request;
    EXPECT_TRUE(IsTransportError(ErrorOf([&] { client->Get(request); }), 23));
    // The request did reach the server, so the failure came from the sink and not the connection.
    EXPECT_TRUE(server.WaitForRequests(1, kBound));
}

}  // namespace
}  // namespace Testing
}  // namespace Http
}  // namespace Network
