// The identity-service request: its headers, its body stream, and what it
// keeps of the answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/network/http/streams.h"
#include "core/network/storage/swift/client/keystone_request.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

// Each case pairs a body with the decimal Content-Length the request must announce. The 1234-byte
// body shows that the length follows the body's size.
TEST(KeystoneRequestTest, SetsTheJsonHeadersTheLengthAndNoExpect) {
    const struct {
        std::string body;
        const char* length;
    } cases[] = {{"", "0"}, {"{}\n", "3"}, {std::string(1234, 'x'), "1234"}};
    for (const auto& c : cases) {
        KeystoneRequest request("/v3/auth/tokens", c.body);
        // The map is compared whole, so any further header added by the constructor would fail the
        // case. The four entries expected for every body include an Expect with an empty value.
        const HeaderMap expected = {{"Accept", "application/json"},
                                    {"Content-Type", "application/json"},
                                    {"Content-Length", c.length},
                                    {"Expect", ""}};
        EXPECT_EQ(request.GetHeaders(), expected) << c.length;
        EXPECT_EQ(request.GetUrl(), "/v3/auth/tokens");
        EXPECT_EQ(request.GetSize(), c.body.size());
        // BodiesAreSecret holds for every body here, the empty one included.
        EXPECT_TRUE(request.BodiesAreSecret());
    }
}

TEST(KeystoneRequestTest, StreamsItsBodyInPiecesThenEnds) {
    const std::string body = "hello world";
    KeystoneRequest request("/p", body);
    // The body is read through the Http::InputStream base, the same interface the HTTP client
    // reads it through.
    Http::InputStream& stream = request;
    std::string read;
    // With 4 bytes a call, the 11-byte body arrives as 4, 4 and 3 bytes, and the fourth read
    // reports 0.
    char buffer[4];
    // The bound of ten reads keeps a stream that never reports zero from hanging the test.
    for (int i = 0; i < 10; ++i) {
        // Starting at 99 means a Read that leaves count untouched can pass neither as the end nor
        // as a piece.
        std::size_t count = 99;
        stream.Read(buffer, sizeof buffer, &count);
        if (count == 0) break;
        ASSERT_LE(count, sizeof buffer);
        read.append(buffer, count);
    }
    EXPECT_EQ(read, body);
    std::size_t count = 99;
    stream.Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u) << "stays at the end";
}

TEST(KeystoneRequestTest, AnEmptyBodyWithoutBytesReadsNothing) {
    // This constructor takes a null pointer and a length of zero instead of a string.
    KeystoneRequest request("/auth/v1.0/", nullptr, 0);
    char buffer[8];
    std::size_t count = 99;
    request.Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(request.GetHeaders().at("Content-Length"), "0");
}

TEST(KeystoneRequestTest, AddedHeadersJoinTheMapInAnyCase) {
    KeystoneRequest request("/auth/v1.0/", nullptr, 0);
    request.SetHeader("X-Auth-User", "test:tester");
    // Names match in any case. This call replaces the value stored by the previous one, but the
    // key keeps the spelling it was first set with.
    request.SetHeader("x-auth-user", "other");
    request.SetHeader("X-Auth-Key", "k");
    // Four headers from the constructor plus X-Auth-User and X-Auth-Key make six.
    EXPECT_EQ(request.GetHeaders().size(), 6u);
    EXPECT_EQ(request.GetHeaders().at("X-AUTH-USER"), "other");
    EXPECT_EQ(request.GetHeaders().find("x-auth-user")->first, "X-Auth-User");
}

TEST(KeystoneRequestTest, ALaterResponseHeaderOfTheSameNameReplacesTheValue) {
    const std::string body;
    KeystoneRequest request("/p", body);
    request.OnResponseHeader("X-Subject-Token", "first");
    request.OnResponseHeader("Content-Type", "application/json");
    request.OnResponseHeader("x-subject-TOKEN", "second");
    const HeaderMap& headers = request.GetResponseHeaders();
    // Only two entries remain, because the differently cased repeat replaced the first token.
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.at("X-Subject-Token"), "second");
    EXPECT_EQ(headers.find("x-subject-token")->first, "X-Subject-Token") << "first name kept";
}

TEST(KeystoneRequestTest, KeepsTheStatusAndTheBodyOfAnyStatus) {
    const std::string body;
    KeystoneRequest request("/p", body);
    // The status is set to 404 before the body is written, and the body is still kept in full.
    request.SetStatus(404);
    const std::string answer = "{\"error\": {}}";
    std::size_t written = 0;
    request.GetOutputStream()->Write(answer.data(), answer.size(), &written);
    EXPECT_EQ(written, answer.size()) << "a 404 answer keeps its body";
    EXPECT_EQ(request.GetResponseBody(), answer);
    EXPECT_EQ(request.GetStatus(), 404);
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
