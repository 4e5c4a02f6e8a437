// The identity-service clients against the HTTP stand-in: version texts,
// the setters each version refuses, the request each client sends once its
// catalogue is asked, and what the catalogue keeps of the client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "core/common/error.h"
#include "core/common/message_catalogue.h"
#include "core/common/text_conversion.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/keystone_api_version.h"
#include "core/network/storage/swift/client/keystone_client.h"
#include "core/network/storage/swift/client/keystone_defaults.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/swift/client/keystone_test_support.h"
#include "tests/support/http_stand_in.h"
#include "tests/support/tls_test_authority.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

using Http::Testing::Connection;
using Http::Testing::ErrorOf;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::RecordedRequest;
using Testing::IsUnsupportedAnswer;

constexpr auto kBound = std::chrono::seconds(10);

// The smallest bodies each version's catalogue accepts: a token with an empty catalog, a token id
// with an empty service list, and an empty storage map.
const char kV3Answer[] = "{\"token\": {\"catalog\": []}}";
const char kV2Answer[] = "{\"access\": {\"token\": {\"id\": \"t2\"}, \"serviceCatalog\": []}}";
const char kV1Answer[] = "{\"storage\": {}}";

// 0x4000e "The operation is not supported." raised by the setter itself.
::testing::AssertionResult IsRefusedBy(const Common::Error& error, const char* setter,
                                       std::uint32_t line) {
    const Common::ErrorLocation where = error.Location();
    // The expected message is taken from the message catalogue. A missing entry becomes an empty
    // string, so the comparison below still runs.
    const char16_t* catalogue = Common::GetMessageText(Common::MessageKey::NotSupported);
    const std::u16string expected_message = catalogue != nullptr ? catalogue : u"";
    // Location fields may be null, so each null check comes before its strcmp. Code, file,
    // function, recorded line and message must all agree for a match.
    if (error.Code() == Common::FileErrorCode::NotSupported && where.file != nullptr &&
        std::strcmp(where.file, "core/network/storage/swift/client/keystone") == 0 &&
        where.function != nullptr && std::strcmp(where.function, setter) == 0 &&
        where.line == line && error.Message() == expected_message) {
        return ::testing::AssertionSuccess();
    }
    // The failure text puts the error that arrived next to the expected function and line, since a
    // refusal from a different setter would otherwise look the same.
    return ::testing::AssertionFailure() << "got " << Common::ErrorToString(error)
                                         << ", expected 0x4000e at " << setter << ":" << line;
}

std::shared_ptr<Client> Make(ApiVersion version, const std::string& url) {
    return MakeClient(version, Connection(url), Http::TlsParameters());
}

// Strict mode rejects comments and requires an array or object at the root. A parse failure is
// reported together with its text, and an empty value is returned.
Json::Value Parse(const std::string& text) {
    Json::Value root;
    EXPECT_TRUE(Json::Reader(Json::Features::strictMode()).parse(text, root, false)) << text;
    return root;
}

// A client of the version pointed at a fresh stand-in that answers once.
struct Scripted {
    // server is declared before client, so it is built first and its Url is ready when Make runs.
    // Version three is answered with 201 and the other versions with 200.
    Scripted(ApiVersion version, const char* answer) : client(Make(version, server.Url())) {
        server.Enqueue(HttpAnswer(version == ApiVersion::V3 ? 201 : 200).Body(answer));
    }

    // Asks the catalogue once; the request the stand-in saw.
    RecordedRequest Send() {
        client->CreateServiceCatalogue()->GetEndpoints(InterfaceType::Public, "", "");
        // If no request arrives within kBound, the failure is recorded and an empty
        // RecordedRequest is returned. The caller's checks then fail instead of indexing an empty
        // vector.
        EXPECT_TRUE(server.WaitForRequests(1, kBound));
        const std::vector<RecordedRequest> seen = server.Requests();
        return seen.empty() ? RecordedRequest() : seen.back();
    }

    HttpStandIn server;
    std::shared_ptr<Client> client;
};

TEST(KeystoneApiVersionTest, TextsAreExactAndCaseSensitive) {
    EXPECT_EQ(GetDefaultApiVersion(), "v3");
    EXPECT_EQ(GetApiVersionByName("v3"), ApiVersion::V3);
    EXPECT_EQ(GetApiVersionByName("v2"), ApiVersion::V2);
    EXPECT_EQ(GetApiVersionByName("v1"), ApiVersion::V1);
    // Only the three exact lower-case texts parse. Upper case, other digits, surrounding
    // whitespace, a trailing newline, the empty string and the dotted form all fail inside
    // GetApiVersionByName.
    for (const char* text : {"V3", "V2", "V1", "v4", "v0", "3", "", "v3 ", " v3", "v2.0", "v3\n"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(IsUnsupportedAnswer(ErrorOf([&] { GetApiVersionByName(text); }),
                                        "GetApiVersionByName", 916));
    }
}

TEST(KeystoneClientTest, AnUnknownVersionNumberMakesNoClient) {
    // Integers cast into the enum that name no known version, including negative and large ones,
    // make MakeClient fail before any client exists.
    for (int value : {3, 4, -1, 255}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(IsUnsupportedAnswer(
            ErrorOf([&] { Make(static_cast<ApiVersion>(value), "http://127.0.0.1:1"); }),
            "MakeClient", 931));
    }
}

// Making a client and its catalogue opens no connection. The first request therefore waits until
// GetEndpoints is called, which the other tests rely on.
TEST(KeystoneClientTest, MakingAClientAndItsCatalogueSendsNothing) {
    for (ApiVersion version : {ApiVersion::V3, ApiVersion::V2, ApiVersion::V1}) {
        HttpStandIn server;
        std::shared_ptr<Client> client = Make(version, server.Url());
        ASSERT_NE(client, nullptr);
        client->SetUserName("u");
        client->SetPassword("pw");
        EXPECT_NE(client->CreateServiceCatalogue(), nullptr);
        EXPECT_EQ(server.ConnectionCount(), 0u);
        EXPECT_TRUE(server.Requests().empty());
    }
}

// One row per setter. A nonzero version column is the line the refusal's recorded location must
// carry for that version.
struct SetterCase {
    const char* setter;
    std::function<void(Client&, const std::string&)> call;
    std::uint32_t v2_line;  // 0: accepted by version 2
    std::uint32_t v1_line;  // 0: accepted by version 1
};

// Version two refuses only the four domain setters. Version one refuses every setter except
// SetUserName and SetPassword.
std::vector<SetterCase> SetterCases() {
    return {
        {"SetProjectDomainId", [](Client& c, const std::string& v) { c.SetProjectDomainId(v); },
         509, 270},
        {"SetProjectDomainName", [](Client& c, const std::string& v) { c.SetProjectDomainName(v); },
         516, 277},
        {"SetProjectId", [](Client& c, const std::string& v) { c.SetProjectId(v); }, 0, 283},
        {"SetProjectName", [](Client& c, const std::string& v) { c.SetProjectName(v); }, 0, 289},
        {"SetUserDomainId", [](Client& c, const std::string& v) { c.SetUserDomainId(v); }, 534,
         297},
        {"SetUserDomainName", [](Client& c, const std::string& v) { c.SetUserDomainName(v); }, 541,
         304},
        {"SetUserId", [](Client& c, const std::string& v) { c.SetUserId(v); }, 0, 310},
        {"SetUserName", [](Client& c, const std::string& v) { c.SetUserName(v); }, 0, 0},
        {"SetPassword", [](Client& c, const std::string& v) { c.SetPassword(v); }, 0, 0},
    };
}

// Every setter with a value that is not the default domain: refused where
// the version cannot express it, accepted everywhere by version 3.
TEST(KeystoneClientTest, EachVersionRefusesWhatItCannotExpress) {
    for (const SetterCase& c : SetterCases()) {
        SCOPED_TRACE(c.setter);
        // "Default" differs from the accepted id only in case, so all three values are refused
        // wherever a row gives a line.
        for (const char* value : {"other", "", "Default"}) {
            SCOPED_TRACE(value);
            // A fresh client for each value and version. The unreachable address is never
            // contacted, because no catalogue is asked.
            std::shared_ptr<Client> v3 = Make(ApiVersion::V3, "http://127.0.0.1:1");
            // Version three must accept every setter with every value.
            EXPECT_TRUE(ErrorOf([&] { c.call(*v3, value); }).Succeeded());
            const struct {
                ApiVersion version;
                std::uint32_t line;
            } versions[] = {{ApiVersion::V2, c.v2_line}, {ApiVersion::V1, c.v1_line}};
            for (const auto& v : versions) {
                std::shared_ptr<Client> client = Make(v.version, "http://127.0.0.1:1");
                const Common::Error error = ErrorOf([&] { c.call(*client, value); });
                if (v.line == 0) {
                    EXPECT_TRUE(error.Succeeded()) << Common::ErrorToString(error);
                } else {
                    EXPECT_TRUE(IsRefusedBy(error, c.setter, v.line));
                }
            }
        }
    }
}

// The literal default id is the one exception to the domain refusals in versions two and one. The
// near misses below, differing in case, length or trailing whitespace, must still reach the same
// refusal lines as in SetterCases.
TEST(KeystoneClientTest, TheDefaultDomainIdIsAcceptedByEveryVersion) {
    EXPECT_STREQ(kDefaultUserDomainId, "default");
    EXPECT_STREQ(kDefaultProjectDomainId, "default");
    const struct {
        ApiVersion version;
        std::uint32_t project_line;
        std::uint32_t user_line;
    } cases[] = {{ApiVersion::V2, 509, 534}, {ApiVersion::V1, 270, 297}};
    for (const auto& c : cases) {
        std::shared_ptr<Client> client = Make(c.version, "http://127.0.0.1:1");
        EXPECT_TRUE(ErrorOf([&] { client->SetProjectDomainId("default"); }).Succeeded());
        EXPECT_TRUE(ErrorOf([&] { client->SetUserDomainId("default"); }).Succeeded());
        for (const char* near : {"Default", "DEFAULT", "default ", "defaul", "default\n"}) {
            SCOPED_TRACE(near);
            EXPECT_TRUE(IsRefusedBy(ErrorOf([&] { client->SetProjectDomainId(near); }),
                                    "SetProjectDomainId", c.project_line));
            EXPECT_TRUE(IsRefusedBy(ErrorOf([&] { client->SetUserDomainId(near); }),
                                    "SetUserDomainId", c.user_line));
        }
    }
}

TEST(KeystoneClientTest, VersionThreeWithUserIdAndNoProjectSendsANullScope) {
    // The same bytes the exchange itself is known to send.
    const std::string expected =
        "{\n   \"auth\" : {\n      \"identity\" : {\n         \"methods\" : [ \"password\" ],\n"
        "         \"password\" : {\n            \"user\" : {\n               \"id\" : \"u1\",\n"
        "               \"password\" : \"pw\"\n            }\n         }\n      },\n"
        "      \"scope\" : null\n   }\n}\n";
    // The exact bytes are compared because Content-Length must match them, including the
    // three-space indentation and the trailing newline. With no project setter called, scope is
    // sent as JSON null.
    Scripted scripted(ApiVersion::V3, kV3Answer);
    scripted.client->SetUserId("u1");
    scripted.client->SetPassword("pw");
    const RecordedRequest sent = scripted.Send();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v3/auth/tokens");
    EXPECT_EQ(sent.body, expected);
    // Content-Length must equal the byte count of the body, so nothing may be added after the body
    // is serialised.
    EXPECT_EQ(sent.HeaderValue("Content-Length"), std::to_string(expected.size()));
}

TEST(KeystoneClientTest, VersionThreeSendsEveryCredentialWhereItBelongs) {
    const struct {
        const char* name;
        std::function<void(Client&)> set;
        const char* identity;  // "identity"."password"."user" as JSON
        const char* scope;     // "scope" as JSON
    } cases[] = {
        {"both user id and name",
         [](Client& c) {
             c.SetUserId("uid");
             c.SetUserName("uname");
             c.SetPassword("pw");
         },
         R"({"id": "uid", "name": "uname", "password": "pw"})", "null"},
        {"user name with domain name, project name with domain id",
         [](Client& c) {
             c.SetUserName("uname");
             c.SetUserDomainName("udom");
             c.SetPassword("pw");
             c.SetProjectName("pname");
             c.SetProjectDomainId("pdid");
         },
         R"({"name": "uname", "domain": {"name": "udom"}, "password": "pw"})",
         R"({"project": {"name": "pname", "domain": {"id": "pdid"}}})"},
        {"both domain forms, project id",
         [](Client& c) {
             c.SetUserName("uname");
             // Version three sends the default domain id like any other id, alongside a domain
             // name.
             c.SetUserDomainId("default");
             c.SetUserDomainName("udom");
             c.SetPassword("pw");
             c.SetProjectId("pid");
             c.SetProjectDomainName("pdom");
             c.SetProjectDomainId("pdid");
         },
         R"({"name": "uname", "domain": {"id": "default", "name": "udom"}, "password": "pw"})",
         R"({"project": {"id": "pid", "domain": {"id": "pdid", "name": "pdom"}}})"},
        {"a project domain alone still makes a scope",
         [](Client& c) {
             c.SetUserId("uid");
             c.SetProjectDomainId("default");
         },
         R"({"id": "uid"})", R"({"project": {"domain": {"id": "default"}}})"},
        {"the last value counts",
         [](Client& c) {
             // Later calls replace earlier ones, and an empty password is still sent as an empty
             // string rather than left out.
             c.SetUserId("first");
             c.SetUserId("second");
             c.SetPassword("one");
             c.SetPassword("");
         },
         R"({"id": "second", "password": ""})", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted scripted(ApiVersion::V3, kV3Answer);
        c.set(*scripted.client);
        // Bodies are compared as parsed JSON, so member order and layout do not matter.
        const Json::Value body = Parse(scripted.Send().body);
        Json::Value expected;
        expected["auth"]["identity"]["methods"].append("password");
        expected["auth"]["identity"]["password"]["user"] = Parse(c.identity);
        // The scope text is wrapped in brackets and then unwrapped, because strict mode accepts
        // only an array or object at the root and the scope may be a bare null.
        expected["auth"]["scope"] = Parse(std::string("[") + c.scope + "]")[0];
        EXPECT_EQ(body, expected) << body.toStyledString();
    }
}

TEST(KeystoneClientTest, VersionTwoSendsOnlyTheCredentialsThatAreSet) {
    const struct {
        const char* name;
        std::function<void(Client&)> set;
        const char* auth;  // the "auth" member as JSON
    } cases[] = {
        {"names",
         [](Client& c) {
             c.SetUserName("uname");
             c.SetPassword("pw");
             c.SetProjectName("tname");
         },
         R"({"passwordCredentials": {"username": "uname", "password": "pw"},
             "tenantName": "tname"})"},
        {"ids, default domains",
         [](Client& c) {
             c.SetUserId("uid");
             // The default domain ids are accepted but add nothing to the version two body.
             c.SetUserDomainId("default");
             c.SetPassword("pw");
             c.SetProjectId("tid");
             c.SetProjectDomainId("default");
         },
         R"({"passwordCredentials": {"userId": "uid", "password": "pw"}, "tenantId": "tid"})"},
        {"everything",
         [](Client& c) {
             c.SetUserId("uid");
             c.SetUserName("uname");
             c.SetPassword("pw");
             c.SetProjectId("tid");
             c.SetProjectName("tname");
         },
         R"({"passwordCredentials": {"userId": "uid", "username": "uname", "password": "pw"},
             "tenantId": "tid", "tenantName": "tname"})"},
        {"nothing but an empty password",
         [](Client& c) {
             // Empty names count as unset and are left out. The password member is still present,
             // empty, even though SetPassword was never called.
             c.SetUserName("");
             c.SetProjectName("");
         },
         R"({"passwordCredentials": {"password": ""}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted scripted(ApiVersion::V2, kV2Answer);
        c.set(*scripted.client);
        const RecordedRequest sent = scripted.Send();
        EXPECT_EQ(sent.method, "POST");
        // Version two posts to its own tokens path, with user credentials under
        // passwordCredentials and the project as a tenant beside them.
        EXPECT_EQ(sent.target, "/v2.0/tokens");
        Json::Value expected;
        expected["auth"] = Parse(c.auth);
        EXPECT_EQ(Parse(sent.body), expected) << sent.body;
    }
}

TEST(KeystoneClientTest, VersionOneSendsTheUserAndKeyInHeaders) {
    Scripted scripted(ApiVersion::V1, kV1Answer);
    // Only the literal default domain ids are accepted by version one, so they are set before the
    // credentials.
    scripted.client->SetUserDomainId("default");
    scripted.client->SetProjectDomainId("default");
    scripted.client->SetUserName("test:tester");
    scripted.client->SetPassword("the-key");
    const RecordedRequest sent = scripted.Send();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/auth/v1.0/");
    EXPECT_EQ(sent.HeaderValue("X-Auth-User"), "test:tester");
    EXPECT_EQ(sent.HeaderValue("X-Auth-Key"), "the-key");
    // A GET with no body: the user and key travel only in headers, and Content-Length is sent as
    // 0.
    EXPECT_EQ(sent.HeaderValue("Content-Length"), "0");
    EXPECT_EQ(sent.body, "");
}

// Setters called after the catalogue was made change neither it nor its
// token provider.
TEST(KeystoneClientTest, TheCatalogueFreezesTheCredentials) {
    for (ApiVersion version : {ApiVersion::V3, ApiVersion::V2, ApiVersion::V1}) {
        SCOPED_TRACE(static_cast<int>(version));
        HttpStandIn server;
        const char* answer = version == ApiVersion::V3   ? kV3Answer
                             : version == ApiVersion::V2 ? kV2Answer
                                                         : kV1Answer;
        // One default answer serves every version: a subject token header for version three and a
        // body each version's parser accepts.
        server.SetDefaultAnswer(HttpAnswer(200).Header("X-Subject-Token", "t").Body(answer));
        std::shared_ptr<Client> client = Make(version, server.Url());
        client->SetUserName("before");
        client->SetPassword("pw-before");
        // The catalogue is made between the two groups of setter calls, so the values it copied
        // can be told apart from the later ones.
        std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
        client->SetUserName("after");
        client->SetPassword("pw-after");
        catalogue->GetEndpoints(InterfaceType::Public, "", "");
        ASSERT_TRUE(server.WaitForRequests(1, kBound));
        const RecordedRequest sent = server.Requests()[0];
        // Searching the raw request covers headers and body alike, so the check holds both for the
        // version one headers and for the JSON bodies of the other versions.
        EXPECT_NE(sent.raw.find("before"), std::string::npos);
        EXPECT_EQ(sent.raw.find("after"), std::string::npos);
    }
}

// The catalogue and its endpoints keep the identity service's HTTP client:
// the client object itself may go first.
TEST(KeystoneClientTest, TheCatalogueOutlivesTheClient) {
    HttpStandIn server;
    server.SetDefaultAnswer(HttpAnswer(200)
                                .Header("X-Auth-Token", "tok")
                                .Body("{\"storage\": {\"public\": \"http://h/v1/a\"}}"));
    std::shared_ptr<Client> client = Make(ApiVersion::V1, server.Url());
    client->SetUserName("u");
    // The weak pointer proves that reset destroyed the client object itself, so nothing below can
    // reach the catalogue through it.
    std::weak_ptr<Client> watch = client;
    std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
    client.reset();
    EXPECT_TRUE(watch.expired());
    // This request runs after the client is gone, using the HTTP client the catalogue keeps.
    const std::vector<ServiceEndpoint> endpoints =
        catalogue->GetEndpoints(InterfaceType::Public, "", "");
    catalogue.reset();
    ASSERT_EQ(endpoints.size(), 1u);
    // Even with the catalogue released, the endpoint's token provider still yields the token from
    // the X-Auth-Token header.
    EXPECT_EQ(endpoints[0].token_provider->GetToken().token, "tok");
}

// The TLS settings reach the identity service's HTTP client (a peer check
// against the stand-in's own authority) and every endpoint.
TEST(KeystoneClientTest, TheTlsSettingsReachTheTransferAndTheEndpoints) {
    Network::Testing::HttpStandInOptions options;
    options.tls = true;
    HttpStandIn server(options);
    server.SetDefaultAnswer(
        HttpAnswer(200).Body("{\"storage\": {\"public\": \"https://127.0.0.1:1/v1/a\"}}"));
    const std::string bundle = server.Authority()->BundlePath();
    const struct {
        const char* name;
        std::u16string path;
        std::uint8_t verify_peer;
        bool succeeds;
    } cases[] = {
        {"the authority's bundle", std::u16string(bundle.begin(), bundle.end()), 1, true},
        {"no bundle, peer checked", u"", 1, false},
        {"no bundle, peer not checked", u"", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Http::TlsParameters tls;
        tls.certificate_path = c.path;
        tls.verify_peer = c.verify_peer;
        // Host checking is off in every case, so only the peer check decides the outcome.
        tls.verify_host = 0;
        std::shared_ptr<Client> client = MakeClient(ApiVersion::V1, Connection(server.Url()), tls);
        std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
        std::vector<ServiceEndpoint> endpoints;
        const Common::Error error =
            ErrorOf([&] { endpoints = catalogue->GetEndpoints(InterfaceType::Public, "", ""); });
        ASSERT_EQ(error.Succeeded(), c.succeeds) << Common::ErrorToString(error);
        if (!c.succeeds) {
            // Only the upper half of the code is compared. That marks an HTTP transport error
            // without tying the test to one particular transport code.
            EXPECT_EQ(error.Code() & 0xFFFF0000u, Common::HttpTransportErrorCode::Base);
            continue;
        }
        ASSERT_EQ(endpoints.size(), 1u);
        // Each endpoint carries the same certificate path and peer setting as the client, marked
        // as an authority bundle even when the path is empty.
        EXPECT_EQ(endpoints[0].tls.certificate_path, c.path);
        EXPECT_EQ(endpoints[0].tls.kind, Http::kCertificateAuthorityBundle);
        EXPECT_EQ(endpoints[0].tls.verify_peer, c.verify_peer);
        EXPECT_EQ(endpoints[0].tls.verify_host, 0);
    }
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
