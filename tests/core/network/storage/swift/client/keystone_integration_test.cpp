// The token providers against a real identity service (Keystone v3, and
// the v2.0 shim when it runs) and the object store's v1 front, as the test
// bed (scripts/with-testbed) provides them. A missing variable fails the
// test: a broken test bed must never pass silently.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "core/common/date_time.h"
#include "core/network/storage/swift/client/keystone_exchange.h"
#include "core/network/storage/swift/client/keystone_v1_token_provider.h"
#include "core/network/storage/swift/client/keystone_v2_token_provider.h"
#include "core/network/storage/swift/client/keystone_v3_token_provider.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/curl_client/http_test_request.h"
#include "tests/core/network/storage/swift/client/keystone_test_support.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

using Http::Testing::ErrorOf;
using Http::Testing::MakeClient;
using Testing::IsUnsupportedAnswer;

using Network::Testing::KeystoneLifetimeMs;
using Network::Testing::Optional;
using Network::Testing::kFailedLoginUser;
using Network::Testing::Required;
using Network::Testing::V3Body;

std::string Styled(const Json::Value& body) { return Json::StyledWriter().write(body); }

// The user variable can be swapped: the wrong-password check passes kFailedLoginUser so that it
// fails against that account.
std::string V2Body(const std::string& password, const char* user_variable = "KS_USER") {
    Json::Value body;
    body["auth"]["passwordCredentials"]["username"] = Required(user_variable);
    body["auth"]["passwordCredentials"]["password"] = password;
    body["auth"]["tenantName"] = Required("KS_PROJECT");
    return Styled(body);
}

// The status of a HEAD of the storage account with the token.
std::int64_t HeadAccount(const std::string& storage_url, const std::string& token) {
    const std::string swift = Required("SWIFT_URL");
    if (storage_url.compare(0, swift.size(), swift) != 0) {
        ADD_FAILURE() << storage_url << " is not under " << swift;
        return 0;
    }
    Http::Testing::TestRequest head(storage_url.substr(swift.size()));
    head.SetHeader("X-Auth-Token", token);
    MakeClient(swift)->Head(head);
    return head.LastStatus();
}

// The expiry lies lifetime ahead, give or take the time the test bed took
// since the token was made.
void ExpectExpiryAhead(const Common::DateTime& expiry, std::int64_t lifetime_ms) {
    // The accepted window is lifetime minus 120 s up to lifetime plus 5 s. With a lifetime of
    // 3600000 ms, for instance, ahead must lie above 3480000 and at most 3605000.
    ASSERT_TRUE(expiry.IsValid());
    const std::int64_t ahead = Common::DateTime::DiffMs(expiry, Common::DateTime::NowUtc());
    EXPECT_GT(ahead, lifetime_ms - 120000);
    EXPECT_LE(ahead, lifetime_ms + 5000);
}

TEST(KeystoneIntegrationTest, VersionThreeGivesATokenSwiftAccepts) {
    // The same checks run with a body naming the user and project, then with one giving their ids.
    for (bool by_ids : {false, true}) {
        SCOPED_TRACE(by_ids ? "by ids" : "by names");
        const std::string body = V3Body(by_ids, Required("KS_PASSWORD"));
        const std::string keystone = Required("KEYSTONE_URL");
        const std::string storage = Required("KS_STORAGE_URL");
        // Stops after all the Required reads, so every missing variable is reported before the
        // test returns.
        if (HasFailure()) return;
        ApiV3::AuthTokenProvider provider(MakeClient(keystone), body);
        const AuthToken token = provider.GetToken();
        EXPECT_GT(token.token.size(), 20u);
        ExpectExpiryAhead(token.expiry, KeystoneLifetimeMs());
        const std::int64_t status = HeadAccount(storage, token.token);
        EXPECT_TRUE(status == 200 || status == 204) << status;
    }
}

TEST(KeystoneIntegrationTest, VersionThreeWithAWrongPasswordFailsOnTheErrorMember) {
    const std::string body = V3Body(false, Required("KS_PASSWORD2") + "-wrong", kFailedLoginUser);
    const std::string keystone = Required("KEYSTONE_URL");
    if (HasFailure()) return;
    ApiV3::AuthTokenProvider provider(MakeClient(keystone), body);
    EXPECT_TRUE(IsUnsupportedAnswer(ErrorOf([&] { provider.GetToken(); }), "MakeRequest", 887));
}

TEST(KeystoneIntegrationTest, VersionOneThroughTheObjectStoreGivesATokenItAccepts) {
    const std::string swift = Required("SWIFT_URL");
    const std::string user = Required("TEMPAUTH_USER");
    const std::string key = Required("TEMPAUTH_KEY");
    const std::string storage = Required("TEMPAUTH_STORAGE_URL");
    if (HasFailure()) return;
    ApiV1::AuthTokenProvider provider(MakeClient(swift), user, key);
    const AuthToken token = provider.GetToken();
    EXPECT_FALSE(token.token.empty());
    ASSERT_TRUE(token.expiry.IsValid());
    // Only loose bounds apply here: more than a minute ahead and no more than 366 days.
    const std::int64_t ahead = Common::DateTime::DiffMs(token.expiry, Common::DateTime::NowUtc());
    EXPECT_GT(ahead, 60 * 1000) << "the test bed's tokens live a day unless told otherwise";
    EXPECT_LE(ahead, std::int64_t{366} * 24 * 3600 * 1000);
    const std::int64_t status = HeadAccount(storage, token.token);
    EXPECT_TRUE(status == 200 || status == 204) << status;
}

TEST(KeystoneIntegrationTest, VersionOneWithAWrongKeyFailsOnTheBody) {
    const std::string swift = Required("SWIFT_URL");
    const std::string user = Required("TEMPAUTH_USER");
    const std::string key = Required("TEMPAUTH_KEY");
    if (HasFailure()) return;
    ApiV1::AuthTokenProvider provider(MakeClient(swift), user, key + "-wrong");
    EXPECT_TRUE(IsUnsupportedAnswer(ErrorOf([&] { provider.GetToken(); }), "MakeRequest", 348));
}

// Keystone has no v2.0 API any more: its 404 page is HTML, not JSON.
TEST(KeystoneIntegrationTest, VersionTwoAtAKeystoneWithoutItFailsOnTheBody) {
    const std::string body = V2Body(Required("KS_PASSWORD"));
    const std::string keystone = Required("KEYSTONE_URL");
    if (HasFailure()) return;
    ApiV2::AuthTokenProvider provider(MakeClient(keystone), body);
    EXPECT_TRUE(IsUnsupportedAnswer(ErrorOf([&] { provider.GetToken(); }), "MakeRequest", 608));
}

// Only when the test bed runs its v2.0 shim (TESTBED_V2_SHIM=1); without it
// the stand-in tests cover version 2.
TEST(KeystoneIntegrationTest, VersionTwoThroughTheShimGivesATokenSwiftAccepts) {
    // An unset variable means the test bed was not used and fails the test; an empty one means the
    // bed runs without the shim and only skips.
    if (getenv("KEYSTONE_V2_URL") == nullptr) {
        FAIL() << "KEYSTONE_V2_URL is not set (empty without the shim): run under "
                  "scripts/with-testbed";
    }
    const std::string shim = Optional("KEYSTONE_V2_URL");
    if (shim.empty()) GTEST_SKIP() << "no v2.0 shim: start the test bed with TESTBED_V2_SHIM=1";
    const std::string body = V2Body(Required("KS_PASSWORD"));
    const std::string storage = Required("KS_STORAGE_URL");
    if (HasFailure()) return;
    ApiV2::AuthTokenProvider provider(MakeClient(shim), body);
    const AuthToken token = provider.GetToken();
    EXPECT_GT(token.token.size(), 20u);
    ExpectExpiryAhead(token.expiry, KeystoneLifetimeMs());
    const std::int64_t status = HeadAccount(storage, token.token);
    EXPECT_TRUE(status == 200 || status == 204) << status;

    ApiV2::AuthTokenProvider wrong(MakeClient(shim), V2Body(Required("KS_PASSWORD2") + "-wrong", kFailedLoginUser));
    EXPECT_TRUE(IsUnsupportedAnswer(ErrorOf([&] { wrong.GetToken(); }), "MakeRequest", 615))
        << "an answer with only \"error\"";
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
