// The full HTTP trace of every client's catalogue exchange and of its
// endpoint's token request: credentials given to the setters never show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/network/http/connection_parameters.h"
#include "core/network/storage/swift/client/keystone_client.h"
#include "tests/core/common/recording_trace_sink.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace Keystone {
namespace {

using Http::Testing::Connection;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;

// Every credential below holds this mark, and nothing else does.
constexpr char kMark[] = "SECRET";

class TraceEverything {
public:
    // The overwrite flag of 1 replaces any inherited CURL_TRACE_LEVEL, so the case always traces
    // at the fullest level.
    TraceEverything() { setenv("CURL_TRACE_LEVEL", "all", 1); }
    // Removing the variable on scope exit keeps the raised level from leaking into the next case
    // or test.
    ~TraceEverything() { unsetenv("CURL_TRACE_LEVEL"); }
};

// Returns each matching message in brackets, one per line. An empty result therefore means no
// match, and a failed EXPECT_EQ prints the offending lines.
std::string Holding(const Common::RecordingTraceSink& sink, const std::string& text) {
    std::string found;
    for (const auto& message : sink.Messages()) {
        std::string line;
        // Each UTF-16 unit keeps only its low byte, which reproduces the text exactly only for
        // units up to 0xFF.
        for (char16_t unit : message.text) line += static_cast<char>(unit);  // traced Latin-1
        if (line.find(text) != std::string::npos) found += "[" + line + "]\n";
    }
    return found;
}

TEST(KeystoneClientTraceTest, NoCredentialReachesTheTrace) {
    const struct {
        ApiVersion version;
        std::function<void(Client&)> set;
        std::string answer;
    } cases[] = {
        {ApiVersion::V3,
         [](Client& c) {
             c.SetUserId("uid-SECRET-1");
             c.SetUserName("uname-SECRET-2");
             c.SetUserDomainName("udom-SECRET-3");
             c.SetPassword("pw-SECRET-4");
             c.SetProjectName("p-SECRET-5");
         },
         "{\"token\": {\"catalog\": [{\"type\": \"object-store\", \"endpoints\": [{\"interface\":"
         " \"public\", \"url\": \"http://127.0.0.1:1/v1/AUTH_p\"}]}]}}"},
        {ApiVersion::V2,
         [](Client& c) {
             c.SetUserName("uname-SECRET-6");
             c.SetPassword("pw-SECRET-7");
             c.SetProjectId("t-SECRET-8");
         },
         "{\"access\": {\"token\": {\"id\": \"tok\"}, \"serviceCatalog\": [{\"type\": "
         "\"object-store\", \"endpoints\": [{\"publicURL\": \"http://127.0.0.1:1/v1/a\"}]}]}}"},
        {ApiVersion::V1,
         [](Client& c) {
             // The user name holds no mark, so it may show in the trace without failing the case;
             // only the key must stay hidden.
             c.SetUserName("test:tester");
             c.SetPassword("key-SECRET-9");
         },
         "{\"storage\": {\"public\": \"http://127.0.0.1:1/v1/a\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        // Declared before the sink, server and client, so the variable is set when the client is
        // made and unset only after all of them are destroyed.
        const TraceEverything level;
        Common::RecordingTraceSink sink;
        HttpStandIn server;
        server.SetDefaultAnswer(HttpAnswer(200)
                                    .Header("X-Subject-Token", "tok")
                                    .Header("X-Auth-Token", "tok")
                                    .Body(c.answer));
        // The client is made with no credentials; the case's setter fills them in afterwards.
        std::shared_ptr<Client> client =
            MakeClient(c.version, Connection(server.Url()), Http::TlsParameters());
        c.set(*client);
        const std::vector<ServiceEndpoint> endpoints =
            client->CreateServiceCatalogue()->GetEndpoints(InterfaceType::Public, "", "");
        ASSERT_EQ(endpoints.size(), 1u);
        endpoints[0].token_provider->GetToken();
        // Without this check an empty trace would pass the mark check without proving anything.
        EXPECT_FALSE(sink.Messages().empty()) << "the trace is on";
        EXPECT_EQ(Holding(sink, kMark), "");
    }
}

}  // namespace
}  // namespace Keystone
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
