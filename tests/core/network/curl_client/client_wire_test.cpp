// What the client puts on the wire, byte for byte, and what it hands back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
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
using Network::Testing::RecordedRequest;

// Upper bound on each wait for the server to record a request, so a client that never sends fails
// the test after ten seconds instead of hanging it.
constexpr auto kBound = std::chrono::seconds(10);

// Picks which Client method Send calls; only kPut and kPost carry a body.
enum class Verb { kHead, kGet, kPut, kPost, kDelete };

// One row of the WireCases table: the request to build and the exact bytes the server must receive
// for it.
struct WireCase {
    const char* name;
    Verb verb;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The request as the server must see it; "{host}" stands for the
    // server's address.
    std::string expected;
};

// Makes one call on the client for the verb. The StringBody is built for every verb, but only PUT
// and POST are handed it, and it lives until the call returns.
void Send(Client& client, Verb verb, TestRequest& request, const std::string& body) {
    StringBody source(body);
    switch (verb) {
        case Verb::kHead:
            client.Head(request);
            break;
        case Verb::kGet:
            client.Get(request);
            break;
        case Verb::kPut:
            client.Put(request, source);
            break;
        case Verb::kPost:
            client.Post(request, source);
            break;
        case Verb::kDelete:
            client.Delete(request);
            break;
    }
}

std::string Substitute(std::string text, const std::string& host) {
    const std::string mark = "{host}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), host);
    }
    return text;
}

const std::string kUserAgent = "Korvane S3 client, 1.0.1";
const std::string kJson = "{\"auth\": {\"x\": 1}}\n";

std::vector<WireCase> WireCases() {
    // 2 MiB plus 3 bytes (2,097,155). This makes the expected text far longer than 4096 bytes, so
    // the comparison below takes its boolean path, and it shows that a large POST still goes out
    // with its Content-Length.
    const std::string big(2 * 1024 * 1024 + 3, 'b');
    // After Host, the caller's headers appear in name order whatever order they were set in. The
    // identity POST sets Content-Type before Content-Length, yet Content-Length is sent first.
    return {
        {"head of an object",
         Verb::kHead,
         "/v1/AUTH_a/c/o",
         {{"Accept", ""}, {"User-Agent", kUserAgent}, {"X-Auth-Token", "tok"}},
         "",
         "HEAD /v1/AUTH_a/c/o HTTP/1.1\r\nHost: {host}\r\nUser-Agent: " + kUserAgent +
             "\r\nX-Auth-Token: tok\r\n\r\n"},
        {"get without headers keeps libcurl's Accept",
         Verb::kGet,
         "/c/o",
         {},
         "",
         "GET /c/o HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\n\r\n"},
        {"get with query",
         Verb::kGet,
         "/v1/AUTH_a/c?delimiter=%2F&prefix=d%20e",
         {{"Accept", ""}},
         "",
         "GET /v1/AUTH_a/c?delimiter=%2F&prefix=d%20e HTTP/1.1\r\nHost: {host}\r\n\r\n"},
        {"dot segments stay as they are",
         Verb::kGet,
         "/c/a/../b/./o",
         {{"Accept", ""}},
         "",
         "GET /c/a/../b/./o HTTP/1.1\r\nHost: {host}\r\n\r\n"},
        {"put with its own length and no Expect",
         Verb::kPut,
         "/c/o",
         {{"Accept", ""}, {"Content-Length", "11"}, {"Expect", ""}},
         "hello world",
         "PUT /c/o HTTP/1.1\r\nHost: {host}\r\nContent-Length: 11\r\n\r\nhello world"},
        {"put with libcurl's length and Expect",
         Verb::kPut,
         "/c/o",
         {},
         "hello world",
         "PUT /c/o HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nContent-Length: 11\r\n"
         "Expect: 100-continue\r\n\r\nhello world"},
        {"put of nothing",
         Verb::kPut,
         "/c/d/",
         {{"Accept", ""}, {"X-Object-Meta-A", "1"}},
         "",
         "PUT /c/d/ HTTP/1.1\r\nHost: {host}\r\nX-Object-Meta-A: 1\r\nContent-Length: 0\r\n\r\n"},
        {"post of an identity request",
         Verb::kPost,
         "/v3/auth/tokens",
         {{"Accept", "application/json"},
          {"Content-Type", "application/json"},
          {"Content-Length", std::to_string(kJson.size())},
          {"Expect", ""}},
         kJson,
         "POST /v3/auth/tokens HTTP/1.1\r\nHost: {host}\r\nAccept: application/json\r\n"
         "Content-Length: " +
             std::to_string(kJson.size()) + "\r\nContent-Type: application/json\r\n\r\n" + kJson},
        {"post sends its size, not chunks",
         Verb::kPost,
         "/p",
         {{"Expect", ""}},
         big,
         "POST /p HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nContent-Length: " +
             std::to_string(big.size()) +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + big},
        {"delete",
         Verb::kDelete,
         "/v1/AUTH_a/c/o",
         {{"Accept", ""}, {"X-Auth-Token", "tok"}},
         "",
         "DELETE /v1/AUTH_a/c/o HTTP/1.1\r\nHost: {host}\r\nX-Auth-Token: tok\r\n\r\n"},
    };
}

// Each case gets its own server, so the one recorded request belongs to that case alone. PUT is
// answered 201 and every other verb 204, and the last check reads that back through LastStatus.
TEST(ClientWireTest, EachMethodOnTheWireByteForByte) {
    for (const WireCase& c : WireCases()) {
        SCOPED_TRACE(c.name);
        HttpStandIn server;
        server.Enqueue(HttpAnswer(c.verb == Verb::kPut ? 201 : 204));
        std::shared_ptr<Client> client = MakeClient(server.Url());
        TestRequest request(c.path);
        for (const auto& header : c.headers) request.SetHeader(header.first, header.second);
        Send(*client, c.verb, request, c.body);

        ASSERT_TRUE(server.WaitForRequests(1, kBound));
        const std::vector<RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& seen = requests[0];
        const std::string expected =
            Substitute(c.expected, "127.0.0.1:" + std::to_string(server.Port()));
        // Below 4096 bytes, EXPECT_EQ prints both texts on a mismatch. The 2 MiB POST would flood
        // the log, so it is compared as a boolean and only the request head the server parsed is
        // printed.
        if (expected.size() < 4096) {
            EXPECT_EQ(seen.raw, expected);
        } else {
            EXPECT_TRUE(seen.raw == expected) << "head seen: " << seen.head;
        }
        // Neither the server's parse nor the header list may show chunked encoding, even for the 2
        // MiB POST, whose size the body reports through GetSize.
        EXPECT_FALSE(seen.chunked);
        EXPECT_FALSE(seen.HasHeader("Transfer-Encoding"));
        EXPECT_EQ(request.LastStatus(), c.verb == Verb::kPut ? 201 : 204);
    }
}

// An empty user name sends no Authorization header at all, even with a password set. A non-empty
// one goes out as Basic, with user and password turned from UTF-16 into UTF-8 before encoding.
TEST(ClientWireTest, AnEmptyUserSendsNoAuthorizationAndAUserSendsBasicInUtf8) {
    const struct {
        std::u16string user;
        std::u16string password;
        const char* authorization;  // null: none
    } cases[] = {
        {u"", u"hunter2", nullptr},
        // "zo\u00eb:p\u00e4ss" in UTF-8, in base64.
        {u"zo\u00eb", u"p\u00e4ss", "Basic em/Dqzpww6Rzcw=="},
    };
    for (const auto& c : cases) {
        HttpStandIn server;
        server.Enqueue(HttpAnswer(200));
        ConnectionParameters connection = Connection(server.Url());
        connection.user = c.user;
        connection.password = c.password;
        std::shared_ptr<Client> client = Curl::CreateClient(connection, nullptr);
        TestRequest request("/o");
        client->Get(request);
        ASSERT_TRUE(server.WaitForRequests(1, kBound));
        // Only the first recorded request is read, since the server was given one answer for the
        // one GET.
        const RecordedRequest seen = server.Requests()[0];
        if (c.authorization == nullptr) {
            EXPECT_FALSE(seen.HasHeader("Authorization")) << seen.head;
        } else {
            EXPECT_EQ(seen.HeaderValue("Authorization"), c.authorization);
        }
    }
}

// Response headers reach OnResponseHeader in arrival order with the name's case kept ("x-lower").
// Spaces and tabs around the value are trimmed ("  tx-1 \t" gives "tx-1"), and the name splits off
// at the first colon only, so "c/a:b:c" stays whole; the status line is not passed on as a header.
TEST(ClientWireTest, StatusAndHeadersReachTheRequest) {
    HttpStandIn server;
    server.Enqueue(
        HttpAnswer::Raw("HTTP/1.1 200 OK\r\n"
                        "X-Trans-Id:  tx-1 \t\r\n"
                        "X-Copy-From: c/a:b:c\r\n"
                        "x-lower: v\r\n"
                        "Content-Length: 5\r\n"
                        "\r\n"
                        "hello"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    TestRequest request("/c/o");
    client->Get(request);
    EXPECT_EQ(request.statuses, (std::vector<std::int64_t>{200, 200}))
        << "once at the first header line, once at the end";
    EXPECT_EQ(request.Body(), "hello");
    const std::vector<std::pair<std::string, std::string>> expected = {{"X-Trans-Id", "tx-1"},
                                                                       {"X-Copy-From", "c/a:b:c"},
                                                                       {"x-lower", "v"},
                                                                       {"Content-Length", "5"}};
    EXPECT_EQ(request.response_headers, expected);
}

// SetStatus sees the interim 100 first and the final 201 last, so LastStatus reads the final
// answer.
TEST(ClientWireTest, AnInterimStatusComesFirstAndTheFinalOneLast) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(201).Header("Etag", "abc"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    TestRequest request("/c/o");
    StringBody body("data");
    client->Put(request, body);  // libcurl asks for 100-continue, which the stand-in gives
    EXPECT_EQ(request.statuses, (std::vector<std::int64_t>{100, 201}));
    // The body still reaches the server after the interim answer.
    EXPECT_EQ(server.Requests().at(0).body, "data");
}

// The answer announces 5,000,000,000 bytes, beyond 32 bits, but a HEAD answer has no body. The
// client must return after the headers instead of waiting for data, so Body stays empty.
TEST(ClientWireTest, AHeadAnswerAnnouncingAHugeBodyEndsAtTheHeaders) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200).Header("Content-Length", "5000000000"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    TestRequest request("/c/big");
    client->Head(request);
    EXPECT_EQ(request.LastStatus(), 200);
    EXPECT_EQ(request.Body(), "");
}

// The receiver refuses a 404's body, which makes libcurl's write fail, so Get ends with transport
// error 23, libcurl's CURLE_WRITE_ERROR. SetStatus runs only once, at the header, because the
// transfer never reaches its end.
TEST(ClientWireTest, A404BodyIsRefusedAndEndsAsTheWriteError) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(404).Body("<html>no such object</html>"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    TestRequest request("/c/missing");
    const Common::Error error = ErrorOf([&] { client->Get(request); });
    EXPECT_TRUE(IsTransportError(error, 23));
    EXPECT_EQ(request.statuses, (std::vector<std::int64_t>{404}));
    EXPECT_EQ(request.Body(), "");
}

// The client and this test share the one pool GetInstance returns while anyone holds it. After
// each transfer the handle goes back, so PooledCount is 1 between transfers and 0 while the test
// borrows it.
TEST(ClientWireTest, TwoTransfersInARowUseTheSameHandle) {
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200).Body("x"));
    std::shared_ptr<Client> client = MakeClient(server.Url());
    std::shared_ptr<Curl::SessionFactory> pool = Curl::SessionFactory::GetInstance(60);
    EXPECT_EQ(pool->PooledCount(), 0u);
    TestRequest first("/a");
    client->Get(first);
    ASSERT_EQ(pool->PooledCount(), 1u);
    // Borrowing the pooled handle records which handle the client used; leaving the block returns
    // it.
    void* handle = nullptr;
    {
        std::shared_ptr<void> borrowed = pool->GetSessionHandle();
        handle = borrowed.get();
        EXPECT_EQ(pool->PooledCount(), 0u);
    }
    // Three more transfers reuse that one handle: the count never rises above 1, and the final
    // borrow gets the same pointer back.
    for (int i = 0; i < 3; ++i) {
        TestRequest next("/b");
        client->Get(next);
        EXPECT_EQ(next.Body(), "x");
        EXPECT_EQ(pool->PooledCount(), 1u) << "no second handle was made";
    }
    EXPECT_EQ(pool->GetSessionHandle().get(), handle);
    // Connections are not reused: one per transfer.
    EXPECT_EQ(server.ConnectionCount(), 4u);
}

TEST(ClientWireTest, TheBaseUrlMayCarryAPathAndNoScheme) {
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200));
    ConnectionParameters connection = Connection("127.0.0.1/v1/AUTH_a/");
    connection.port = server.Port();
    std::shared_ptr<Client> client = Curl::CreateClient(connection, nullptr);
    // The port lands at the end of the text, so a path in the text breaks
    // the address: callers that give a port give no path.
    EXPECT_EQ(client->BuildUrl(), "http://127.0.0.1/v1/AUTH_a/:" + std::to_string(server.Port()));

    // With the port written into the text, the base keeps its path. A relative request path "c/o"
    // is joined after it, so the server sees the target "/v1/AUTH_a/c/o".
    std::shared_ptr<Client> with_path =
        MakeClient("127.0.0.1:" + std::to_string(server.Port()) + "/v1/AUTH_a/");
    EXPECT_EQ(with_path->BuildUrl(),
              "http://127.0.0.1:" + std::to_string(server.Port()) + "/v1/AUTH_a/");
    TestRequest request("c/o");
    with_path->Get(request);
    ASSERT_TRUE(server.WaitForRequests(1, kBound));
    EXPECT_EQ(server.Requests()[0].target, "/v1/AUTH_a/c/o");
    // No TLS parameters are set for this http client.
    EXPECT_EQ(with_path->GetTlsParameters(), nullptr);
}

}  // namespace
}  // namespace Testing
}  // namespace Http
}  // namespace Network
