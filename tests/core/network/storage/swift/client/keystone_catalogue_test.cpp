// The service catalogues of the three versions against the HTTP stand-in:
// which endpoints each answer gives, how they are chosen, and every member
// of the wrong type failing as the identity error at a site of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/keystone_catalogue.h"
#include "core/network/storage/swift/client/keystone_client.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/swift/client/keystone_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

using Http::Testing::Connection;
using Http::Testing::ErrorOf;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Testing::IsUnsupportedAnswer;

// The bound on waiting for the token provider's second request in the shared-provider test.
constexpr auto kBound = std::chrono::seconds(10);

using HostAndPath = std::pair<std::string, std::string>;

// A JSON array of the JSON texts.
std::string List(std::initializer_list<std::string> items) {
    // The text starts as "[", so a size above one means an item is already there and needs a
    // separator: {"1", "2"} gives "[1, 2]", no items give "[]".
    std::string text = "[";
    for (const std::string& item : items) text += (text.size() > 1 ? ", " : "") + item;
    return text + "]";
}

TEST(KeystoneSplitUrlTest, SplitsAfterTheSchemeAtTheFirstSlash) {
    const struct {
        const char* url;
        const char* host;
        const char* path;
    } cases[] = {
        {"https://swift.example:8080/v1/AUTH_p", "https://swift.example:8080", "/v1/AUTH_p"},
        {"http://127.0.0.1:8080/v1/AUTH_p/", "http://127.0.0.1:8080", "/v1/AUTH_p/"},
        {"http://swift.example", "http://swift.example", "/"},
        {"https://swift.example", "https://swift.example", "/"},
        {"http://h/", "http://h", "/"},
        {"swift.example:8080/v1/a", "swift.example:8080", "/v1/a"},
        {"swift.example", "swift.example", "/"},
        {"/v1/a", "", "/v1/a"},
        {"", "", "/"},
        // The scheme is matched exactly; anything else is split at the
        // first '/', which then lies inside the scheme.
        {"HTTP://h/v1", "HTTP:", "//h/v1"},
        {"ftp://h/v1", "ftp:", "//h/v1"},
        {"http:/h/v1", "http:", "/h/v1"},
        {"http://", "http://", "/"},
        {"https:///v1", "https://", "/v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SplitUrl(c.url), HostAndPath(c.host, c.path));
    }
}

// A TLS record unlike the default one, to see it copied into endpoints.
Http::TlsParameters DistinctTls() {
    // Check compares each endpoint's TLS fields with a fresh call of this function, so these
    // values must match what the client was made with.
    Http::TlsParameters tls;
    tls.certificate_path = u"/nowhere/bundle.pem";
    tls.verify_host = 0;
    tls.verify_peer = 1;
    return tls;
}

// What one GetEndpoints left behind: its endpoints, the error it raised and how many requests
// reached the server.
struct Outcome {
    std::vector<ServiceEndpoint> endpoints;
    Common::Error error;
    std::size_t requests = 0;
};

// One GetEndpoints of a fresh client of the version whose identity service
// answers body.
Outcome Ask(ApiVersion version, const std::string& body, InterfaceType type,
            const std::string& region) {
    // Each call builds its own server with a single queued answer, so no case sees another's
    // requests.
    HttpStandIn server;
    // Version 3 answers 201 and the others 200; both token headers are set, so one answer serves
    // whichever header a version reads.
    server.Enqueue(HttpAnswer(version == ApiVersion::V3 ? 201 : 200)
                       .Header("X-Subject-Token", "t3")
                       .Header("X-Auth-Token", "t1")
                       .Body(body));
    // The client gets DistinctTls so that Check can tell copied TLS settings from default ones.
    std::shared_ptr<Client> client = MakeClient(version, Connection(server.Url()), DistinctTls());
    client->SetUserName("u");
    client->SetPassword("pw");
    std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
    Outcome outcome;
    // ErrorOf catches Common::Error only: anything else fails the test.
    EXPECT_NO_THROW(outcome.error = ErrorOf(
                        [&] { outcome.endpoints = catalogue->GetEndpoints(type, "swift", region); }));
    // Requests are counted only after GetEndpoints has returned or failed.
    outcome.requests = server.Requests().size();
    return outcome;
}

// One GetEndpoints case: the answer body, the interface and region asked for, and either the
// endpoints expected or the site of the failure.
struct CatalogueCase {
    const char* name;
    std::string body;
    InterfaceType type;
    std::string region;
    std::vector<HostAndPath> endpoints;  // when line is 0
    // Zero means success; any other value is the site that IsUnsupportedAnswer checks under
    // "GetEndpoints".
    std::uint32_t line;                  // 0: success; else 0x40021 at ("GetEndpoints", line)
};

// Every case asks a fresh client through Ask and expects exactly one request, so catalogue errors
// come from reading the answer after the exchange.
void Check(ApiVersion version, const std::vector<CatalogueCase>& cases) {
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Ask(version, c.body, c.type, c.region);
        EXPECT_EQ(outcome.requests, 1u);
        if (c.line != 0) {
            EXPECT_TRUE(IsUnsupportedAnswer(outcome.error, "GetEndpoints", c.line));
            EXPECT_TRUE(outcome.endpoints.empty());
            continue;
        }
        // ASSERT returns from Check itself, so a failed success case also skips the cases after
        // it.
        ASSERT_TRUE(outcome.error.Succeeded()) << Common::ErrorToString(outcome.error);
        std::vector<HostAndPath> got;
        for (const ServiceEndpoint& endpoint : outcome.endpoints) {
            got.emplace_back(endpoint.host, endpoint.path);
            EXPECT_EQ(endpoint.port, 0u);
            EXPECT_EQ(endpoint.tls.certificate_path, DistinctTls().certificate_path);
            EXPECT_EQ(endpoint.tls.kind, DistinctTls().kind);
            EXPECT_EQ(endpoint.tls.verify_host, DistinctTls().verify_host);
            EXPECT_EQ(endpoint.tls.verify_peer, DistinctTls().verify_peer);
            // Every endpoint must hold a provider, and the very same one as the first endpoint.
            EXPECT_NE(endpoint.token_provider, nullptr);
            EXPECT_EQ(endpoint.token_provider, outcome.endpoints[0].token_provider)
                << "one provider for the whole catalogue";
        }
        // The comparison is order-sensitive, so the order GetEndpoints returns, such as version
        // 2's byte order, is part of each case.
        EXPECT_EQ(got, c.endpoints);
    }
}

// Version 3 answers: "token"."catalog" holding services of this shape.
std::string V3Catalog(const std::string& catalog) {
    return "{\"token\": {\"catalog\": " + catalog + "}}";
}

std::string V3(std::initializer_list<std::string> services) { return V3Catalog(List(services)); }

// The type is spliced in as raw JSON so cases can give 5, {} or null; only "object-store" services
// are read.
std::string Service(const std::string& type, const std::string& endpoints) {
    return "{\"type\": " + type + ", \"name\": \"swift\", \"endpoints\": " + endpoints + "}";
}

std::string Store(std::initializer_list<std::string> endpoints) {
    return Service("\"object-store\"", List(endpoints));
}

// Unlike Store, the endpoints member is taken raw, so it can be an object, number or text.
std::string StoreOf(const std::string& endpoints) { return Service("\"object-store\"", endpoints); }

// An endpoint object; a null region or url leaves that member out.
std::string V3Endpoint(const char* interface, const char* region, const char* url) {
    // Values are spliced in without escaping, so callers pass only texts free of quotes and
    // backslashes.
    std::string text = "{\"id\": \"e\", \"interface\": \"" + std::string(interface) + "\"";
    if (region != nullptr) text += ", \"region\": \"" + std::string(region) + "\"";
    if (url != nullptr) text += ", \"url\": \"" + std::string(url) + "\"";
    return text + "}";
}

// kA sorts before kB byte by byte ('a' before 'b'), which shows which URL a version picks.
const std::string kA = "http://a.example:8080/v1/AUTH_p";
const std::string kB = "http://b.example:8080/v1/AUTH_p";
const HostAndPath kAParts("http://a.example:8080", "/v1/AUTH_p");
const HostAndPath kBParts("http://b.example:8080", "/v1/AUTH_p");

std::string PublicV3(const char* region, const std::string& url) {
    return V3Endpoint("public", region, url.c_str());
}

// Version 3 keeps services whose type is exactly "object-store", endpoints whose interface is
// exactly the lower-case name, and, when a region is asked, that exact region; of the matching
// URLs it returns only the byte-wise smallest.
TEST(KeystoneCatalogueTest, VersionThreePicksOneObjectStoreUrl) {
    const std::string three = V3({
        Service("\"identity\"", List({PublicV3("R1", "http://0.example/v3")})),
        Store({V3Endpoint("admin", "R1", "http://a.example:8080/v1"),
               V3Endpoint("internal", "R1", "http://i.example:8080/v1/AUTH_p"),
               PublicV3("R1", kB)}),
    });
    const std::string two_services = V3({Store({PublicV3("R1", kB)}), Store({PublicV3("R1", kA)})});
    const std::string two_endpoints = V3({Store({PublicV3("R2", kB), PublicV3("R1", kA)})});
    const std::string same_twice = V3({Store({PublicV3("R1", kB), PublicV3("R2", kB)})});
    // The third endpoint has no region: it matches when none is asked, but not for "R1", and "r1"
    // matches nothing because regions are compared case-sensitively.
    const std::string regions =
        V3({Store({PublicV3("R1", kB), PublicV3("R2", kA), PublicV3(nullptr, "http://0.ex/v1")})});
    const std::string capital = V3({Store({V3Endpoint("Public", "R1", kB.c_str())})});
    const std::string other_types = V3({
        Service("\"Object-Store\"", List({PublicV3("R1", kA)})),
        Service("\"object-store \"", List({PublicV3("R1", kA)})),
        Service("null", List({PublicV3("R1", kA)})),
    });
    // A null service or endpoint is skipped instead of failing the answer.
    const std::string nulls = V3({"null", Store({"null", PublicV3("R1", kA)})});
    // Members of other services and endpoints are not read at all.
    const std::string odd_elsewhere = V3({
        Service("\"identity\"", "5"),
        Store({"{\"interface\": \"internal\", \"region\": 1, \"url\": 2}", PublicV3("R1", kA)}),
    });
    // A numeric region passes here because no region is asked; with "R1" asked the same member
    // fails at its own site.
    const std::string odd_region =
        V3({Store({"{\"interface\": \"public\", \"region\": 1, \"url\": \"" + kA + "\"}"})});
    const auto pub = InterfaceType::Public;
    const std::vector<CatalogueCase> cases = {
        {"the public one of three", three, pub, "", {kBParts}, 0},
        {"the internal one", three, InterfaceType::Internal, "",
         {{"http://i.example:8080", "/v1/AUTH_p"}}, 0},
        {"the admin one", three, InterfaceType::Admin, "", {{"http://a.example:8080", "/v1"}}, 0},
        {"two services: the smaller URL", two_services, pub, "", {kAParts}, 0},
        {"two endpoints of one service: the smaller URL", two_endpoints, pub, "", {kAParts}, 0},
        {"the same URL twice", same_twice, pub, "", {kBParts}, 0},
        {"the region asked for", regions, pub, "R1", {kBParts}, 0},
        {"a region nobody has", regions, pub, "r1", {}, 0},
        {"interface written with a capital", capital, pub, "", {}, 0},
        {"type not exactly object-store", other_types, pub, "", {}, 0},
        {"no catalog", "{\"token\": {\"expires_at\": \"2026-12-14T09:53:10Z\"}}", pub, "", {}, 0},
        {"null token", "{\"token\": null}", pub, "", {}, 0},
        {"null catalog", V3Catalog("null"), pub, "", {}, 0},
        {"empty catalog", V3({}), pub, "", {}, 0},
        {"a service without endpoints", V3({"{\"type\": \"object-store\"}"}), pub, "", {}, 0},
        {"null service and endpoint", nulls, pub, "", {kAParts}, 0},
        {"odd members elsewhere are not read", odd_elsewhere, pub, "", {kAParts}, 0},
        {"a region of another type, no region asked", odd_region, pub, "", {kAParts}, 0},
    };
    Check(ApiVersion::V3, cases);
}

// An endpoint without a URL must not become the mount's object store: it
// would sort first and leave the real one out.
TEST(KeystoneCatalogueTest, VersionThreeSkipsEndpointsWithoutUrl) {
    // Three ways an endpoint can lack a URL: no member, an empty text and a null.
    const std::string missing = V3Endpoint("public", "R1", nullptr);
    const std::string empty = PublicV3("R1", "");
    const std::string null = "{\"interface\": \"public\", \"url\": null}";
    const auto pub = InterfaceType::Public;
    // Such endpoints are skipped when a real one exists; when only they match the interface,
    // GetEndpoints fails at 751 rather than returning nothing.
    const std::vector<CatalogueCase> cases = {
        {"missing url beside a real one", V3({Store({missing, PublicV3("R1", kB)})}), pub, "",
         {kBParts}, 0},
        {"empty url beside a real one", V3({Store({empty}), Store({PublicV3("R1", kB)})}), pub, "",
         {kBParts}, 0},
        {"null url beside a real one", V3({Store({null, PublicV3("R1", kB)})}), pub, "",
         {kBParts}, 0},
        {"only a missing url", V3({Store({missing})}), pub, "", {}, 751},
        {"only empty and null urls", V3({Store({empty, null})}), pub, "", {}, 751},
        {"an empty url of another interface is no match",
         V3({Store({V3Endpoint("internal", "R1", "")})}), pub, "", {}, 0},
    };
    Check(ApiVersion::V3, cases);
}

// Each member read with the wrong type fails with its own site, so every case below pins one
// value, and the valid siblings in each case show that the failure is not a mere lack of match.
TEST(KeystoneCatalogueTest, VersionThreeMembersOfTheWrongTypeFailAtTheirOwnSite) {
    const std::string good = PublicV3("R1", kA);
    const std::string url = "\"url\": \"" + kA + "\"";
    const auto pub = InterfaceType::Public;
    const std::vector<CatalogueCase> cases = {
        {"token text", "{\"token\": \"t\"}", pub, "", {}, 714},
        {"token array", "{\"token\": [{\"catalog\": []}]}", pub, "", {}, 714},
        {"catalog object", V3Catalog("{}"), pub, "", {}, 717},
        {"catalog text", V3Catalog("\"object-store\""), pub, "", {}, 717},
        {"service text", V3({"\"object-store\""}), pub, "", {}, 721},
        {"service array", V3({List({good})}), pub, "", {}, 721},
        {"type number", V3({Service("5", List({good}))}), pub, "", {}, 724},
        {"type object", V3({Service("{}", List({good}))}), pub, "", {}, 724},
        {"endpoints object", V3({StoreOf(good)}), pub, "", {}, 728},
        {"endpoints number", V3({StoreOf("0")}), pub, "", {}, 728},
        {"endpoint text", V3({Store({"\"" + kA + "\""})}), pub, "", {}, 732},
        {"endpoint true", V3({Store({"true"})}), pub, "", {}, 732},
        {"interface number", V3({Store({"{\"interface\": 0, " + url + "}"})}), pub, "", {}, 735},
        {"region number, region asked",
         V3({Store({"{\"interface\": \"public\", \"region\": 1, " + url + "}"})}), pub, "R1", {},
         739},
        {"url number", V3({Store({"{\"interface\": \"public\", \"url\": 8080}"})}), pub, "", {},
         742},
        {"url object", V3({Store({"{\"interface\": \"public\", \"url\": {" + url + "}}"})}), pub,
         "", {}, 742},
        {"url array", V3({Store({"{\"interface\": \"public\", \"url\": [\"" + kA + "\"]}"})}), pub,
         "", {}, 742},
    };
    Check(ApiVersion::V3, cases);
}

// Version 2 answers: "access"."serviceCatalog" with endpoints that carry one
// member per interface.
std::string V2Catalog(const std::string& service_catalog) {
    // The body also carries a token id, as a version 2 answer does, beside the catalogue under
    // test.
    return "{\"access\": {\"token\": {\"id\": \"t2\"}, \"serviceCatalog\": " + service_catalog +
           "}}";
}

std::string V2(std::initializer_list<std::string> services) { return V2Catalog(List(services)); }

// An endpoint object; a null argument leaves that member out.
std::string V2Endpoint(const char* region, const char* public_url,
                       const char* internal_url = nullptr, const char* admin_url = nullptr) {
    std::string text = "{\"id\": \"e\"";
    if (region != nullptr) text += ", \"region\": \"" + std::string(region) + "\"";
    if (public_url != nullptr) text += ", \"publicURL\": \"" + std::string(public_url) + "\"";
    if (internal_url != nullptr) text += ", \"internalURL\": \"" + std::string(internal_url) + "\"";
    if (admin_url != nullptr) text += ", \"adminURL\": \"" + std::string(admin_url) + "\"";
    return text + "}";
}

std::string PublicV2(const char* region, const std::string& url) {
    return V2Endpoint(region, url.c_str());
}

// Version 2 returns every matching URL, merging duplicates and sorting byte by byte, instead of
// version 3's single smallest one.
TEST(KeystoneCatalogueTest, VersionTwoGivesEveryDistinctObjectStoreUrl) {
    const std::string full =
        V2({Store({V2Endpoint("R1", kB.c_str(), "http://i.example/v1/AUTH_p", "http://a.ex/v1")})});
    const std::string two_services = V2({Store({PublicV2("R1", kB)}), Store({PublicV2("R1", kA)})});
    const std::string same_twice = V2({Store({PublicV2("R1", kA), PublicV2("R2", kA)})});
    const std::string regions =
        V2({Store({PublicV2("R1", kB), PublicV2("R2", kA), PublicV2(nullptr, "http://0.ex/v1")})});
    // An endpoint with only internalURL gives nothing for the public interface, and no error
    // either.
    const std::string without_member = V2({Store({V2Endpoint("R1", nullptr, kA.c_str())})});
    const std::string other_types = V2({Service("\"identity\"", List({PublicV2("R1", kA)}))});
    const std::string nulls = V2({"null", Store({"null", PublicV2("R1", kA)})});
    const std::string odd_elsewhere = V2({
        Service("\"identity\"", "{}"),
        Store({"{\"publicURL\": \"" + kA + "\", \"internalURL\": 5}"}),
    });
    const auto pub = InterfaceType::Public;
    const std::vector<CatalogueCase> cases = {
        {"public", full, pub, "", {kBParts}, 0},
        {"internal", full, InterfaceType::Internal, "", {{"http://i.example", "/v1/AUTH_p"}}, 0},
        {"admin", full, InterfaceType::Admin, "", {{"http://a.ex", "/v1"}}, 0},
        {"two services: both, in byte order", two_services, pub, "", {kAParts, kBParts}, 0},
        {"the same URL twice", same_twice, pub, "", {kAParts}, 0},
        {"the region asked for", regions, pub, "R2", {kAParts}, 0},
        {"an endpoint without the member", without_member, pub, "", {}, 0},
        {"other types", other_types, pub, "", {}, 0},
        {"no serviceCatalog", "{\"access\": {\"token\": {\"id\": \"t2\"}}}", pub, "", {}, 0},
        {"null serviceCatalog", V2Catalog("null"), pub, "", {}, 0},
        {"null service and endpoint", nulls, pub, "", {kAParts}, 0},
        {"odd members elsewhere are not read", odd_elsewhere, pub, "", {kAParts}, 0},
    };
    Check(ApiVersion::V2, cases);
}

// Empty and null publicURL members are skipped beside a real one; when they are all there is, the
// call fails at 462.
TEST(KeystoneCatalogueTest, VersionTwoSkipsEndpointsWithoutUrl) {
    const std::string empty = PublicV2("R1", "");
    const std::string null = "{\"publicURL\": null}";
    const auto pub = InterfaceType::Public;
    const std::vector<CatalogueCase> cases = {
        {"empty publicURL beside a real one", V2({Store({empty, PublicV2("R2", kB)})}), pub, "",
         {kBParts}, 0},
        {"null publicURL beside a real one", V2({Store({null, PublicV2("R2", kB)})}), pub, "",
         {kBParts}, 0},
        {"only an empty publicURL", V2({Store({empty})}), pub, "", {}, 462},
        {"only a null publicURL", V2({Store({null})}), pub, "", {}, 462},
    };
    Check(ApiVersion::V2, cases);
}

// As for version 3, each wrongly typed member fails at a site of its own; the region is checked
// only when one is asked.
TEST(KeystoneCatalogueTest, VersionTwoMembersOfTheWrongTypeFailAtTheirOwnSite) {
    const std::string good = PublicV2("R1", kA);
    const auto pub = InterfaceType::Public;
    const std::vector<CatalogueCase> cases = {
        {"serviceCatalog object", V2Catalog("{}"), pub, "", {}, 431},
        {"serviceCatalog number", V2Catalog("1"), pub, "", {}, 431},
        {"service text", V2({"\"swift\""}), pub, "", {}, 435},
        {"service array", V2({"[]"}), pub, "", {}, 435},
        {"type array", V2({Service("[\"object-store\"]", List({good}))}), pub, "", {}, 438},
        {"type true", V2({Service("true", List({good}))}), pub, "", {}, 438},
        {"endpoints object", V2({StoreOf(good)}), pub, "", {}, 442},
        {"endpoints text", V2({StoreOf("\"x\"")}), pub, "", {}, 442},
        {"endpoint number", V2({Store({"1"})}), pub, "", {}, 446},
        {"endpoint array", V2({Store({List({good})})}), pub, "", {}, 446},
        {"region object, region asked",
         V2({Store({"{\"region\": {}, \"publicURL\": \"" + kA + "\"}"})}), pub, "R1", {}, 450},
        {"publicURL number", V2({Store({"{\"publicURL\": 5}"})}), pub, "", {}, 454},
        {"publicURL array", V2({Store({"{\"publicURL\": [\"" + kA + "\"]}"})}), pub, "", {}, 454},
    };
    Check(ApiVersion::V2, cases);
}

// Version 1 answers: the body's "storage" object, one URL per interface.
TEST(KeystoneCatalogueTest, VersionOneTakesTheStorageMemberOfTheInterface) {
    // Version 1 reads "storage" by interface, public from "public" and internal from "private"; a
    // member that is not text gives no endpoint and no error, while an empty text fails.
    const std::string storage = "{\"storage\": {\"default\": \"public\", \"public\": \"" + kA +
                                "\", \"private\": \"" + kB + "\"}}";
    const auto pub = InterfaceType::Public;
    const std::vector<CatalogueCase> cases = {
        {"public", storage, pub, "", {kAParts}, 0},
        {"internal is private", storage, InterfaceType::Internal, "", {kBParts}, 0},
        {"the region is ignored", storage, pub, "Nowhere", {kAParts}, 0},
        {"no storage", "{}", pub, "", {}, 0},
        {"null storage", "{\"storage\": null}", pub, "", {}, 0},
        {"no public", "{\"storage\": {\"private\": \"" + kB + "\"}}", pub, "", {}, 0},
        // Not text: no endpoint, and no error.
        {"public number", "{\"storage\": {\"public\": 5}}", pub, "", {}, 0},
        {"public null", "{\"storage\": {\"public\": null}}", pub, "", {}, 0},
        {"public object", "{\"storage\": {\"public\": {}}}", pub, "", {}, 0},
        // An empty URL would send the mount to an empty host.
        {"public empty", "{\"storage\": {\"public\": \"\"}}", pub, "", {}, 233},
        // Strict JSON may be an array; "storage" may be anything.
        {"array root", "[{\"storage\": {\"public\": \"" + kA + "\"}}]", pub, "", {}, 226},
        {"storage text", "{\"storage\": \"" + kA + "\"}", pub, "", {}, 229},
        {"storage array", "{\"storage\": [\"" + kA + "\"]}", pub, "", {}, 229},
    };
    Check(ApiVersion::V1, cases);
}

// Versions 3 and 2 refuse an interface before they send; version 1 only
// after its exchange, and it has no admin interface.
TEST(KeystoneCatalogueTest, AnUnsupportedInterfaceFailsAtItsVersionsSite) {
    // Values outside the enumerators are cast in; versions 3 and 2 fail before sending, so no
    // request arrives, while version 1 fails only after its single exchange.
    const struct {
        ApiVersion version;
        InterfaceType type;
        const char* function;
        std::uint32_t line;
        std::size_t requests;
    } cases[] = {
        {ApiVersion::V3, static_cast<InterfaceType>(3), "GetInterfaceTypeName", 696, 0},
        {ApiVersion::V3, static_cast<InterfaceType>(-1), "GetInterfaceTypeName", 696, 0},
        {ApiVersion::V2, static_cast<InterfaceType>(3), "GetInterfaceUrlPropertyName", 415, 0},
        {ApiVersion::V1, InterfaceType::Admin, "GetInterfaceTypeName", 219, 1},
        {ApiVersion::V1, static_cast<InterfaceType>(7), "GetInterfaceTypeName", 219, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // One version 1 body serves every case, as versions 3 and 2 never send their request.
        const Outcome outcome = Ask(c.version, "{\"storage\": {\"public\": \"http://h/v1\"}}",
                                    c.type, "");
        EXPECT_TRUE(IsUnsupportedAnswer(outcome.error, c.function, c.line));
        EXPECT_EQ(outcome.requests, c.requests);
    }
}

// Failures of the exchange itself pass through unchanged.
TEST(KeystoneCatalogueTest, ExchangeFailuresReachTheCaller) {
    // These errors come from MakeRequest, each version at its own site, and GetEndpoints passes
    // them on without change.
    const struct {
        ApiVersion version;
        const char* body;
        std::uint32_t line;
    } cases[] = {
        {ApiVersion::V3, "{\"error\": {\"code\": 401}}", 887},
        {ApiVersion::V3, "<html></html>", 876},
        {ApiVersion::V2, "{\"error\": {\"code\": 401}}", 615},
        {ApiVersion::V1, "", 348},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome outcome = Ask(c.version, c.body, InterfaceType::Public, "");
        EXPECT_TRUE(IsUnsupportedAnswer(outcome.error, "MakeRequest", c.line));
    }
}

// The endpoint's provider is the catalogue's: it sends the same request
// and every endpoint of one catalogue shares it.
TEST(KeystoneCatalogueTest, EndpointsShareTheCataloguesTokenProvider) {
    // The first answer fills the catalogue; the second is for the token request the provider sends
    // later.
    HttpStandIn server;
    server.Enqueue(HttpAnswer(200).Body(V2({Store({PublicV2("R1", kA), PublicV2("R2", kB)})})));
    server.Enqueue(HttpAnswer(200).Body(
        "{\"access\": {\"token\": {\"id\": \"tok-2\", \"expires\": \"2026-12-14T09:53:10Z\"}}}"));
    std::shared_ptr<Client> client =
        MakeClient(ApiVersion::V2, Connection(server.Url()), Http::TlsParameters());
    client->SetUserName("u");
    client->SetPassword("pw");
    client->SetProjectName("p");
    std::shared_ptr<ServiceCatalogue> catalogue = client->CreateServiceCatalogue();
    // An empty service name still yields both object-store endpoints, in byte order.
    const std::vector<ServiceEndpoint> endpoints =
        catalogue->GetEndpoints(InterfaceType::Public, "", "");
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].token_provider, endpoints[1].token_provider);
    // Releasing the catalogue and the client first shows that the provider keeps working without
    // them.
    catalogue.reset();
    client.reset();
    // GetToken sends the second request and takes the token and expiry from the second answer.
    const AuthToken token = endpoints[1].token_provider->GetToken();
    EXPECT_EQ(token.token, "tok-2");
    EXPECT_TRUE(token.expiry.IsValid());
    // The server may log the request after GetToken returns, so the test waits for both, up to
    // kBound.
    ASSERT_TRUE(server.WaitForRequests(2, kBound));
    const auto requests = server.Requests();
    // The provider repeats the catalogue's own request to /v2.0/tokens, body for body.
    EXPECT_EQ(requests[1].target, "/v2.0/tokens");
    EXPECT_EQ(requests[1].body, requests[0].body);
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
