/*
 * Tests BuildBaseUrl and JoinUrl. BuildBaseUrl adds a scheme chosen by the TLS flag when the text
 * has none, and appends a non-zero port only when no ':' follows the scheme. JoinUrl puts a single
 * slash between base and path.
 */
#include "core/network/curl_client/url.h"

#include <gtest/gtest.h>

#include "core/network/http/connection_parameters.h"

namespace Network {
namespace Http {
namespace Curl {
namespace {

// A port of 0 adds none; tls picks https over http only when the text names no scheme.
struct BaseUrlCase {
    const char* url;
    std::uint32_t port;
    bool tls;
    const char* expected;
};

TEST(BuildBaseUrlTest, SchemeAndPort) {
    const BaseUrlCase cases[] = {
        {"storage.example:8080", 0, true, "https://storage.example:8080"},
        {"storage.example:8080", 0, false, "http://storage.example:8080"},
        {"http://storage.example", 0, true, "http://storage.example"},
        {"storage.example", 443, true, "https://storage.example:443"},
        {"https://storage.example", 8443, true, "https://storage.example:8443"},
        {"https://storage.example:9000", 8443, true, "https://storage.example:9000"},
        // Any ':' after the scheme counts, even one inside the path.
        {"https://storage.example/v1:x", 8443, true, "https://storage.example/v1:x"},
        {"storage.example/v1/AUTH_a", 0, true, "https://storage.example/v1/AUTH_a"},
        {"", 0, false, "http://"},
    };
    for (const BaseUrlCase& c : cases) {
        ConnectionParameters connection;
        connection.url = c.url;
        connection.port = c.port;
        EXPECT_EQ(BuildBaseUrl(connection, c.tls), c.expected) << c.url << " port " << c.port;
    }
}

// Slashes are never removed: two at the seam stay two, an empty path leaves the base unchanged,
// and dot segments pass through.
TEST(JoinUrlTest, OneSlashAtTheSeamUnlessBothSidesBringOne) {
    const struct {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"http://h/", "c/o", "http://h/c/o"},
        {"http://h", "/c/o", "http://h/c/o"},
        {"http://h", "c/o", "http://h/c/o"},
        {"http://h/", "/c/o", "http://h//c/o"},
        {"http://h", "", "http://h"},
        {"http://h/", "", "http://h/"},
        {"http://h/v1", "a/../b", "http://h/v1/a/../b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinUrl(c.base, c.path), c.expected) << c.base << " + " << c.path;
    }
}

}  // namespace
}  // namespace Curl
}  // namespace Http
}  // namespace Network
