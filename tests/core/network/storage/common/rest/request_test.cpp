// Storage requests against the HTTP stand-in: what a real store cannot be
// made to do on demand (failing answers in a chosen order, a cut body), and
// what every request puts on the wire.
#include "core/network/storage/common/rest/request.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/sequential_response.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace {

using Testing::CountingTokenProvider;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;

// Holds the pauses a retry would have taken, recorded instead of slept. The mutex lets Pauses copy
// them whole.
std::mutex g_pauses_mutex;
std::vector<std::uint32_t> g_pauses;

void RecordPause(std::uint32_t milliseconds) {
    std::lock_guard<std::mutex> hold(g_pauses_mutex);
    g_pauses.push_back(milliseconds);
}

// Every Outcome raises through this location, whose line is 7, and several tests check for it.
const Common::ErrorLocation kCaller = Common::MakeErrorLocation("tests/caller", "Caller", 7);

// Turns ThrowIfError into a value: the error it throws, or a default-constructed Error on success.
Common::Error Outcome(const Request& request) {
    try {
        request.ThrowIfError(kCaller);
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider_ = std::make_shared<CountingTokenProvider>();
        context_ = Testing::MakeContext(Testing::MakeHttpClient(stand_in_.Url()), provider_);
        // Installed for each test and removed in TearDown, so no test sleeps between retries.
        internal::SetRetryPauseForTesting(RecordPause);
        std::lock_guard<std::mutex> hold(g_pauses_mutex);
        g_pauses.clear();
    }
    void TearDown() override { internal::SetRetryPauseForTesting(nullptr); }

    std::vector<std::uint32_t> Pauses() {
        std::lock_guard<std::mutex> hold(g_pauses_mutex);
        return g_pauses;
    }

    HttpStandIn stand_in_;
    std::shared_ptr<CountingTokenProvider> provider_;
    std::shared_ptr<ConnectionContext> context_;
};

TEST_F(RequestTest, RetryRules) {
    struct Case {
        const char* name;
        std::vector<int> statuses;  // the answers in order; the last decides
        std::size_t attempts;
        std::vector<std::uint32_t> pauses;
        Common::ErrorCode outcome;
    };
    const Case kCases[] = {
        {"503 three times then 200", {503, 503, 503, 200}, 4, {4000, 2000, 1000}, 0},
        {"503 four times", {503, 503, 503, 503}, 4, {4000, 2000, 1000}, 0x28001f7},
        {"500 four times", {500, 500, 500, 500}, 4, {}, 0x28001f4},
        {"500 then 200", {500, 200}, 2, {}, 0},
        {"502 then 200", {502, 200}, 2, {}, 0},
        {"504 then 200", {504, 200}, 2, {}, 0},
        {"506 then 200", {506, 200}, 2, {}, 0},
        {"507 then 200", {507, 200}, 2, {}, 0},
        {"509 then 200", {509, 200}, 2, {}, 0},
        {"501", {501}, 1, {}, 0x28001f5},
        {"505", {505}, 1, {}, 0x28001f9},
        {"508", {508}, 1, {}, 0x28001fc},
        {"400", {400}, 1, {}, 0x2800190},
        {"401", {401}, 1, {}, 0x2800191},
        {"403", {403}, 1, {}, 0x2800193},
        {"416", {416}, 1, {}, 0x28001a0},
        {"409", {409}, 1, {}, 0x40014},
        {"301", {301}, 1, {}, 0x40011},
        {"204", {204}, 1, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        // provider_ is shared, so every case draws its tokens from the same counting provider.
        auto context = Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()), provider_);
        for (int status : c.statuses) stand_in.Enqueue(HttpAnswer(status).Body("answer " + std::to_string(status)));
        {
            std::lock_guard<std::mutex> hold(g_pauses_mutex);
            g_pauses.clear();
        }
        RequestDelete request(context.get(), "/c/o");
        request.Perform();
        EXPECT_EQ(stand_in.Requests().size(), c.attempts);
        EXPECT_EQ(Pauses(), c.pauses);
        EXPECT_EQ(Outcome(request).Code(), c.outcome);
    }
}

TEST_F(RequestTest, TransportFailureThenSuccess) {
    // The connection is reset after 3 body bytes, a transport failure that gets retried.
    stand_in_.Enqueue(HttpAnswer(200).Body("cut short").ResetAfterBodyBytes(3));
    stand_in_.Enqueue(HttpAnswer(200).Body("DATA"));
    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet request(context_.get(), "/c/o", receiver);
    request.Perform();
    EXPECT_TRUE(Outcome(request).Succeeded());
    EXPECT_EQ(stand_in_.Requests().size(), 2u);
    EXPECT_EQ(receiver->GetBody(), "DATA") << "the cut attempt's bytes are rolled back";
}

TEST_F(RequestTest, ARetriedAnswersBodyNeverReachesTheReceiver) {
    stand_in_.Enqueue(HttpAnswer(500).Body("<html>server error</html>"));
    stand_in_.Enqueue(HttpAnswer(200).Body("DATA"));
    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    // The receiver already holds 7 bytes from an earlier request. The retry rolls back to that
    // size rather than to empty, and the 500's body is never added.
    receiver->SetStatus(200);
    std::size_t taken = 0;
    receiver->Write("before|", 7, &taken);  // an earlier GET into the same receiver
    RequestGet request(context_.get(), "/c/o", receiver);
    request.Perform();
    EXPECT_TRUE(Outcome(request).Succeeded());
    EXPECT_EQ(receiver->GetBody(), "before|DATA") << "earlier bytes stay, the 500 page never arrives";
}

TEST_F(RequestTest, ASequentialReaderNeverSeesARetriedAnswer) {
    stand_in_.Enqueue(HttpAnswer(503).Body("<html>busy</html>"));
    stand_in_.Enqueue(HttpAnswer(200).Body("DATA"));
    // The 503's body never reaches the reader; after Finish, the first 4 bytes read are the 200's
    // "DATA".
    auto response = std::make_shared<SequentialResponse>(4);
    RequestGet request(context_.get(), "/c/o", response);
    request.Perform();
    response->Finish(request.GetTransportError());
    EXPECT_TRUE(Outcome(request).Succeeded());
    std::uint8_t bytes[8] = {};
    response->AppendBuffer(bytes, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "DATA");
    EXPECT_EQ(response->GetContentLength(), 4u);
}

TEST_F(RequestTest, ASequentialReaderThatTookBytesEndsTheRetries) {
    // The connection is reset after 4 bytes have reached the reader, so a retry would repeat them.
    // The request stops instead, with an error in the HttpTransport facility.
    stand_in_.Enqueue(HttpAnswer(200).Body("0123456789").ResetAfterBodyBytes(4));
    stand_in_.Enqueue(HttpAnswer(200).Body("0123456789"));
    auto response = std::make_shared<SequentialResponse>(10);
    RequestGet request(context_.get(), "/c/o", response);
    request.Perform();
    EXPECT_EQ(stand_in_.Requests().size(), 1u) << "bytes handed on cannot be taken back";
    EXPECT_EQ(Common::HighWord(Outcome(request).Code()), Common::Facility::HttpTransport);
}

// All four attempts fail with 500. The message is the body of the fourth, "page 3", and the error
// carries kCaller's location.
TEST_F(RequestTest, TheLastFailedAttemptsBodyIsTheMessage) {
    for (int i = 0; i < 4; ++i) stand_in_.Enqueue(HttpAnswer(500).Body("page " + std::to_string(i)));
    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet request(context_.get(), "/c/o", receiver);
    request.Perform();
    const Common::Error error = Outcome(request);
    EXPECT_EQ(error.Code(), 0x28001f4u);
    EXPECT_EQ(error.Message(), u"page 3");
    EXPECT_EQ(error.Location().line, 7u) << "raised at the caller's site";
}

TEST_F(RequestTest, MessageOfTheHttpErrorByBodySize) {
    struct Case {
        std::size_t body_size;
        bool body_is_message;
    };
    // Bodies of 1 to 8192 bytes become the message. An empty body, or one of 8193 bytes, falls
    // back to "HTTP status code: 501".
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{8192, true}, Case{8193, false}}) {
        SCOPED_TRACE(c.body_size);
        stand_in_.Enqueue(HttpAnswer(501).Body(std::string(c.body_size, 'x')));
        auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
        RequestGet request(context_.get(), "/c/o", receiver);
        request.Perform();
        const Common::Error error = Outcome(request);
        EXPECT_EQ(error.Code(), 0x28001f5u);
        const std::u16string expected =
            c.body_is_message ? std::u16string(c.body_size, u'x') : u"HTTP status code: 501";
        EXPECT_EQ(error.Message(), expected);
    }
}

TEST_F(RequestTest, NotFoundAndConflictCarryTheHttpErrorAsCause) {
    struct Case {
        int status;
        Common::ErrorCode code;
        std::uint32_t line;
    };
    // 404 and 301 both give 0x40011 and 409 gives 0x40014, raised inside ThrowIfError. The cause
    // is Base plus the status, at the caller's location.
    for (const Case& c : {Case{404, 0x40011, 116}, Case{301, 0x40011, 116}, Case{409, 0x40014, 120}}) {
        SCOPED_TRACE(c.status);
        stand_in_.Enqueue(HttpAnswer(c.status));
        RequestHead request(context_.get(), "/c/o");
        request.Perform();
        const Common::Error error = Outcome(request);
        EXPECT_EQ(error.Code(), c.code);
        EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/request");
        EXPECT_STREQ(error.Location().function, "ThrowIfError");
        EXPECT_EQ(error.Location().line, c.line);
        EXPECT_EQ(error.Cause().Code(), Common::HttpStatusErrorCode::Base + static_cast<unsigned>(c.status));
        EXPECT_EQ(error.Cause().Location().line, 7u);
    }
}

TEST_F(RequestTest, NotFoundWithABodyEndsAsAWriteErrorAfterEveryAttempt) {
    // Every attempt gets the 404 with a body, and all four attempts are made. The outcome is the
    // write error 0x2260017 and the receiver stays empty.
    stand_in_.SetDefaultAnswer(HttpAnswer(404).Body("<html>Not Found</html>"));
    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet request(context_.get(), "/c/missing", receiver);
    request.Perform();
    EXPECT_EQ(request.GetStatus(), 404u) << "callers test the status first";
    EXPECT_EQ(Outcome(request).Code(), 0x2260017u);
    EXPECT_EQ(stand_in_.Requests().size(), 4u);
    EXPECT_EQ(receiver->GetSize(), 0u);
}

TEST_F(RequestTest, RetriedPutSendsItsWholeBodyAgain) {
    stand_in_.Enqueue(HttpAnswer(500));
    stand_in_.Enqueue(HttpAnswer(201));
    const std::string body = "the whole body";
    // After the 500, the PUT is sent again with the same body and Content-Length, so the buffer is
    // read from its start on each attempt.
    RequestPutFromExternalBuffer request(context_.get(), body.data(), body.size(), "/c/o");
    request.Perform();
    EXPECT_TRUE(Outcome(request).Succeeded());
    const auto requests = stand_in_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& sent : requests) {
        EXPECT_EQ(sent.method, "PUT");
        EXPECT_EQ(sent.body, body);
        EXPECT_EQ(sent.HeaderValue("Content-Length"), std::to_string(body.size()));
    }
}

TEST_F(RequestTest, WhatGoesOnTheWire) {
    // The path holds a space, '&' and a UTF-8 'ü', and the prefix value holds a space and '&'.
    stand_in_.Enqueue(HttpAnswer(200).Header("Content-Length", "0").Header("X-Trans-Id", "tx1"));
    RequestGet request(context_.get(), "/my container/a&b c/ü.txt",
                       std::make_shared<ResponseToSelfBufferReceiver>());
    request.SetQueryParameter("prefix", "dir one/&x");
    request.SetQueryParameter("Delimiter", "/");
    request.SetHeader("X-Object-Meta-A", "1");
    SetMetadata(request, "korvanesize", "10");
    request.Perform();
    const auto requests = stand_in_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    // Path and query values are percent-encoded with '/' kept. Query parameters come out sorted by
    // name in byte order, "Delimiter" before "prefix", though they were set the other way round.
    EXPECT_EQ(sent.target, "/v1/AUTH_test/my%20container/a%26b%20c/%C3%BC.txt?Delimiter=/&prefix=dir%20one/%26x");
    // token-1 is the counting provider's first token.
    EXPECT_EQ(sent.HeaderValue("X-Auth-Token"), "token-1");
    EXPECT_NE(sent.head.find("\r\nUser-Agent: " + GetUserAgent() + "\r\n"), std::string::npos) << sent.head;
    // 17 is the length of " S3 client, 1.0.1".
    EXPECT_EQ(GetUserAgent().substr(GetUserAgent().size() - 17), " S3 client, 1.0.1");
    EXPECT_FALSE(sent.HasHeader("Accept"));
    // SetMetadata puts X-Object-Meta- in front of the name.
    EXPECT_EQ(sent.HeaderValue("X-Object-Meta-korvanesize"), "10");
    EXPECT_EQ(request.GetResponseHeaders().count("x-trans-id"), 1u);
    EXPECT_EQ(request.GetResponseHeaders().begin()->first, "content-length") << "names lower-cased";
}

TEST_F(RequestTest, EveryAttemptIsAuthorisedAndAFailedRenewalIsRetried) {
    // The first GetToken fails. The request tries again, sends a single HTTP request, and carries
    // the second token.
    provider_->FailNext();
    stand_in_.Enqueue(HttpAnswer(200));
    RequestHead request(context_.get(), "/c/o");
    request.Perform();
    EXPECT_TRUE(Outcome(request).Succeeded());
    EXPECT_EQ(provider_->calls(), 2) << "the failed renewal counted as an attempt";
    ASSERT_EQ(stand_in_.Requests().size(), 1u);
    EXPECT_EQ(stand_in_.Requests()[0].HeaderValue("X-Auth-Token"), "token-2");
}

TEST_F(RequestTest, PutWithoutBodySendsALengthOfZero) {
    stand_in_.Enqueue(HttpAnswer(201));
    // With no body, Content-Length 0 is sent and nothing follows the headers.
    RequestPutNoBody request(context_.get(), "/c/dir/");
    PerformAndCheck(request, kCaller);
    const auto requests = stand_in_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].HeaderValue("Content-Length"), "0");
    EXPECT_TRUE(requests[0].body.empty());
}

}  // namespace
}  // namespace Storage
}  // namespace Network
