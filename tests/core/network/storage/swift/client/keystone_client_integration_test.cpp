// The identity-service clients and their catalogues against the test bed
// (scripts/with-testbed): Keystone v3, its v2.0 shim and the object store's
// v1 front. Each must find the account the test bed set up, and the
// endpoint's token must open it. A missing variable fails the test: a
// broken test bed must never pass silently.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/network/curl_client/client.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/keystone_client.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/curl_client/http_test_request.h"
#include "tests/core/network/storage/swift/client/keystone_test_support.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

using Http::Testing::Connection;
using Http::Testing::ErrorOf;
using Network::Testing::Optional;
using Network::Testing::kFailedLoginUser;
using Network::Testing::Required;
using Testing::IsUnsupportedAnswer;

// Runs each identity-service client version against the live test bed and checks that the account
// it finds really opens. Every test reads its settings through Required and returns early once any
// are missing, so those failures stand alone. It then builds a client with Make, sets credentials,
// asks CreateServiceCatalogue for endpoints and compares the URL that UrlOf joins from host and
// path. HeadAccount proves an endpoint's token works: it sends a HEAD carrying X-Auth-Token
// through a fresh curl client built from the endpoint's host, port and TLS settings. Credentials
// are all set before the catalogue is made, and the catalogue is asked only after that.
std::shared_ptr<Client> Make(ApiVersion version, const std::string& url) {
    return MakeClient(version, Connection(url), Http::TlsParameters());
}

// Concatenates host and path with nothing between them and leaves the port out, so a separate port
// value must be checked on its own, as the version three test does.
std::string UrlOf(const ServiceEndpoint& endpoint) { return endpoint.host + endpoint.path; }

// A HEAD of the endpoint's account with a token of its own provider, sent
// as the object store's client would be made from the endpoint.
std::int64_t HeadAccount(const ServiceEndpoint& endpoint) {
    // Takes the token from the endpoint's own provider, which is the one a storage client would
    // use. An empty token is reported, but the HEAD is still sent so the status shows what the
    // server made of it.
    const std::string token = endpoint.token_provider->GetToken().token;
    EXPECT_FALSE(token.empty());
    // Starts from the test connection for the endpoint's host, then replaces the port with the
    // endpoint's own value.
    Http::ConnectionParameters connection = Connection(endpoint.host);
    connection.port = endpoint.port;
    Http::Testing::TestRequest head(endpoint.path);
    head.SetHeader("X-Auth-Token", token);
    // Passes the endpoint's TLS settings so the HEAD follows the same certificate rules the
    // catalogue handed out. The result of Head is not used; the status is read back from the
    // request afterwards.
    Http::Curl::CreateClient(connection, &endpoint.tls)->Head(head);
    return head.LastStatus();
}

void ExpectTheAccountOpens(const ServiceEndpoint& endpoint) {
    const std::int64_t status = HeadAccount(endpoint);
    // Either success status counts as an open account. The URL is added to the message so a
    // failing endpoint can be told apart from the others.
    EXPECT_TRUE(status == 200 || status == 204) << status << " for " << UrlOf(endpoint);
}

TEST(KeystoneClientIntegrationTest, VersionThreeFindsTheProjectsObjectStore) {
    const std::string keystone = Required("KEYSTONE_URL");
    const std::string storage = Required("KS_STORAGE_URL");
    const std::string password = Required("KS_PASSWORD");
    const std::string user = Required("KS_USER");
    const std::string user_id = Required("KS_USER_ID");
    const std::string user_domain = Required("KS_USER_DOMAIN");
    const std::string user_domain_id = Required("KS_USER_DOMAIN_ID");
    const std::string project = Required("KS_PROJECT");
    const std::string project_id = Required("KS_PROJECT_ID");
    const std::string project_domain = Required("KS_PROJECT_DOMAIN");
    const std::string project_domain_id = Required("KS_PROJECT_DOMAIN_ID");
    // Required records a failure for each missing variable without stopping. Returning here keeps
    // a half-configured run from sending empty credentials to the server.
    if (HasFailure()) return;
    // Three ways of naming the same user and project. Each must lead to the one account in the
    // catalogue.
    const struct {
        const char* name;
        std::function<void(Client&)> set;
    } cases[] = {
        {"by ids",
         [&](Client& c) {
             c.SetUserId(user_id);
             c.SetProjectId(project_id);
         }},
        {"by names in named domains",
         [&](Client& c) {
             c.SetUserName(user);
             c.SetUserDomainName(user_domain);
             c.SetProjectName(project);
             c.SetProjectDomainName(project_domain);
         }},
        {"by names in domains given by id",
         [&](Client& c) {
             c.SetUserName(user);
             c.SetUserDomainId(user_domain_id);
             c.SetProjectName(project);
             c.SetProjectDomainId(project_domain_id);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per case, so that no setter from an earlier case carries over into the
        // next request.
        std::shared_ptr<Client> client = Make(ApiVersion::V3, keystone);
        c.set(*client);
        client->SetPassword(password);
        // The catalogue sends nothing until GetEndpoints is called, so any authentication failure
        // would surface on the next statement.
        std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
        const std::vector<ServiceEndpoint> endpoints =
            catalogue->GetEndpoints(InterfaceType::Public, "", "");
        // With empty filters the test bed's catalogue must hold exactly one public endpoint.
        // ASSERT stops this case before endpoints[0] could be read from an empty vector.
        ASSERT_EQ(endpoints.size(), 1u);
        EXPECT_EQ(UrlOf(endpoints[0]), storage);
        // Version three endpoints carry port 0, so HeadAccount's port override passes 0 on as
        // well.
        EXPECT_EQ(endpoints[0].port, 0u);
        ExpectTheAccountOpens(endpoints[0]);
    }
}

// The test bed's catalogue: public and internal are the project's account,
// admin the bare "/v1"; every endpoint is in one region.
TEST(KeystoneClientIntegrationTest, VersionThreeSelectsByInterfaceAndRegion) {
    const std::string keystone = Required("KEYSTONE_URL");
    const std::string storage = Required("KS_STORAGE_URL");
    const std::string swift = Required("SWIFT_URL");
    const std::string region = Required("KS_REGION");
    const std::string user_id = Required("KS_USER_ID");
    const std::string project_id = Required("KS_PROJECT_ID");
    const std::string password = Required("KS_PASSWORD");
    if (HasFailure()) return;
    std::shared_ptr<Client> client = Make(ApiVersion::V3, keystone);
    client->SetUserId(user_id);
    client->SetProjectId(project_id);
    client->SetPassword(password);
    // One catalogue serves every case below, so each GetEndpoints call selects from the same
    // answer.
    std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
    // Each case is an interface, a region filter and the URLs expected in order. A region that no
    // endpoint has must give an empty list, not an error.
    const struct {
        InterfaceType type;
        std::string region;
        std::vector<std::string> urls;
    } cases[] = {
        {InterfaceType::Internal, "", {storage}},
        {InterfaceType::Admin, "", {swift + "/v1"}},
        {InterfaceType::Public, region, {storage}},
        {InterfaceType::Public, region + "-elsewhere", {}},
    };
    for (const auto& c : cases) {
        // The interface is traced as its integer value.
        SCOPED_TRACE(static_cast<int>(c.type));
        SCOPED_TRACE(c.region);
        std::vector<std::string> urls;
        for (const ServiceEndpoint& endpoint : catalogue->GetEndpoints(c.type, "", c.region)) {
            urls.push_back(UrlOf(endpoint));
        }
        EXPECT_EQ(urls, c.urls);
    }
}

TEST(KeystoneClientIntegrationTest, VersionThreeWithAWrongPasswordFindsNothing) {
    const std::string keystone = Required("KEYSTONE_URL");
    const std::string user = Required(kFailedLoginUser);
    const std::string user_domain = Required("KS_USER_DOMAIN");
    const std::string project_id = Required("KS_PROJECT_ID");
    const std::string password = Required("KS_PASSWORD2");
    if (HasFailure()) return;
    std::shared_ptr<Client> client = Make(ApiVersion::V3, keystone);
    client->SetUserName(user);
    client->SetUserDomainName(user_domain);
    client->SetProjectId(project_id);
    // The appended suffix makes only the password wrong, while user, domain and project stay
    // valid, so authentication is the only step that can fail.
    client->SetPassword(password + "-wrong");
    std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
    // The failure comes from GetEndpoints rather than from CreateServiceCatalogue, because the
    // catalogue makes its request only when it is first asked.
    EXPECT_TRUE(IsUnsupportedAnswer(
        ErrorOf([&] { catalogue->GetEndpoints(InterfaceType::Public, "", ""); }), "MakeRequest",
        887));
}

TEST(KeystoneClientIntegrationTest, VersionOneFindsTheTempauthAccount) {
    const std::string swift = Required("SWIFT_URL");
    const std::string user = Required("TEMPAUTH_USER");
    const std::string key = Required("TEMPAUTH_KEY");
    const std::string storage = Required("TEMPAUTH_STORAGE_URL");
    if (HasFailure()) return;
    std::shared_ptr<Client> client = Make(ApiVersion::V1, swift);
    client->SetUserName(user);
    // Version one accepts only the literal default domain id; any other value is refused by the
    // setter.
    client->SetUserDomainId("default");
    client->SetPassword(key);
    std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
    const std::vector<ServiceEndpoint> endpoints =
        catalogue->GetEndpoints(InterfaceType::Public, "", "");
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(UrlOf(endpoints[0]), storage);
    ExpectTheAccountOpens(endpoints[0]);
    // A version one catalogue asked for the admin interface raises an unsupported answer from
    // GetInterfaceTypeName instead of returning an empty list.
    EXPECT_TRUE(
        IsUnsupportedAnswer(ErrorOf([&] { catalogue->GetEndpoints(InterfaceType::Admin, "", ""); }),
                            "GetInterfaceTypeName", 219));
}

// Only when the test bed runs its v2.0 shim (TESTBED_V2_SHIM=1).
TEST(KeystoneClientIntegrationTest, VersionTwoThroughTheShimFindsTheProjectsObjectStore) {
    // An unset variable means the test is not running under the test bed at all, so it fails. An
    // empty value means the test bed runs without the shim, so the test is skipped below.
    if (getenv("KEYSTONE_V2_URL") == nullptr) {
        FAIL() << "KEYSTONE_V2_URL is not set (empty without the shim): run under "
                  "scripts/with-testbed";
    }
    const std::string shim = Optional("KEYSTONE_V2_URL");
    if (shim.empty()) GTEST_SKIP() << "no v2.0 shim: start the test bed with TESTBED_V2_SHIM=1";
    const std::string storage = Required("KS_STORAGE_URL");
    const std::string user = Required("KS_USER");
    const std::string project = Required("KS_PROJECT");
    const std::string project_id = Required("KS_PROJECT_ID");
    const std::string password = Required("KS_PASSWORD");
    if (HasFailure()) return;
    // Each tenant form gets its own fresh client, since a version two client given both an id and
    // a name sends both.
    for (bool by_id : {false, true}) {
        SCOPED_TRACE(by_id ? "tenant id" : "tenant name");
        std::shared_ptr<Client> client = Make(ApiVersion::V2, shim);
        client->SetUserName(user);
        client->SetUserDomainId("default");
        client->SetPassword(password);
        if (by_id) {
            client->SetProjectId(project_id);
        } else {
            client->SetProjectName(project);
        }
        // Version two also accepts only the default id for the project domain.
        client->SetProjectDomainId("default");
        std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
        const std::vector<ServiceEndpoint> endpoints =
            catalogue->GetEndpoints(InterfaceType::Public, "", "");
        ASSERT_EQ(endpoints.size(), 1u);
        EXPECT_EQ(UrlOf(endpoints[0]), storage);
        ExpectTheAccountOpens(endpoints[0]);
    }
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
