#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_REST_TESTBED_CONTEXT_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_REST_TESTBED_CONTEXT_H

// Connections of the integration tests to the test bed's object store, as
// its Keystone v3 user.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "core/network/storage/swift/client/keystone_v3_token_provider.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace Testing {

// Real tokens of the test bed's identity service for its user; null (and a
// test failure) without a test bed.
inline std::shared_ptr<Swift::AuthTokenProvider> TestBedTokens() {
    const std::string keystone = Network::Testing::Required("KEYSTONE_URL");
    const std::string password = Network::Testing::Required("KS_PASSWORD");
    if (keystone.empty() || password.empty()) return nullptr;
    return std::make_shared<Swift::Keystone::ApiV3::AuthTokenProvider>(
        MakeHttpClient(keystone), Network::Testing::V3Body(false, password));
}

// A connection context to the user's account with these tokens; null (and a
// test failure) without a test bed. Its requests go to through instead when
// that is set (a fault proxy in front of the store).
inline std::shared_ptr<ConnectionContext> TestBedContext(std::shared_ptr<Swift::AuthTokenProvider> tokens,
                                                         const std::string& through = std::string()) {
    const std::string swift = Network::Testing::Required("SWIFT_URL");
    const std::string storage = Network::Testing::Required("KS_STORAGE_URL");
    if (tokens == nullptr || swift.empty() || storage.compare(0, swift.size(), swift) != 0) {
        ADD_FAILURE() << "no test bed: " << storage << " under " << swift;
        return nullptr;
    }
    return MakeContext(MakeHttpClient(through.empty() ? swift : through), std::move(tokens),
                       storage.substr(swift.size()));
}

// A name no other test uses.
inline std::string RandomName(const char* prefix) {
    std::random_device device;
    return prefix + std::to_string(device()) + std::to_string(device());
}

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
