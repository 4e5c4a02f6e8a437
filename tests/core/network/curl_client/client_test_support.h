#ifndef TESTS_CORE_NETWORK_CURL_CLIENT_CLIENT_TEST_SUPPORT_H
#define TESTS_CORE_NETWORK_CURL_CLIENT_CLIENT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/network/curl_client/client.h"
#include "core/network/http/client.h"
#include "core/network/http/connection_parameters.h"

namespace Network {
namespace Http {
namespace Testing {

// The record every maker in the library fills, pointed at url; tests that
// wait for the low-speed limit shorten its time.
inline ConnectionParameters Connection(const std::string& url) {
    ConnectionParameters connection;
    connection.url = url;
    return connection;
}

inline std::shared_ptr<Client> MakeClient(const std::string& url,
                                          const TlsParameters* tls = nullptr) {
    return Curl::CreateClient(Connection(url), tls);
}

// The error the call throws; success when it throws none.
inline Common::Error ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

inline ::testing::AssertionResult IsTransportError(const Common::Error& error,
                                                   std::uint32_t curl_result) {
    const std::uint32_t expected = Common::HttpTransportErrorCode::Base | curl_result;
    if (error.Code() == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "code " << std::hex << error.Code() << ", expected " << expected;
}

}  // namespace Testing
}  // namespace Http
}  // namespace Network

#endif
