// HTTPS against a stand-in whose certificates come from a test authority
// made for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/common/text_conversion.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/curl_client/http_test_request.h"
#include "tests/support/http_stand_in.h"
#include "tests/support/tls_test_authority.h"

namespace Network {
namespace Http {
namespace Testing {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::HttpStandInOptions;

// TlsParameters takes its certificate path as UTF-16, so the UTF-8 paths given by the authority
// are converted here.
std::u16string Wide(const std::string& text) {
    std::u16string wide;
    Common::Utf8ToUtf16(wide, text.c_str());
    return wide;
}

// By default the server certificate names only the loopback address 127.0.0.1.
HttpStandInOptions TlsOptions(std::vector<std::string> names = {"IP:127.0.0.1"}) {
    HttpStandInOptions options;
    options.tls = true;
    options.certificate_names = std::move(names);
    return options;
}

// Verification failures: 60 when the chain does not verify, 77 when the
// system has no bundle to try.
bool IsVerificationFailure(const Common::Error& error) {
    return IsTransportError(error, 60) || IsTransportError(error, 77);
}

TEST(ClientTlsTest, TheTestAuthorityAsBundleVerifiesTheServer) {
    HttpStandIn server(TlsOptions());
    server.Enqueue(HttpAnswer(200).Body("secure"));
    TlsParameters tls;
    tls.certificate_path = Wide(server.Authority()->BundlePath());
    tls.kind = kCertificateAuthorityBundle;
    // No scheme: a client with TLS settings speaks HTTPS.
    std::shared_ptr<Client> client = MakeClient("127.0.0.1:" + std::to_string(server.Port()), &tls);
    // The client keeps the given settings and reports them back, path included.
    ASSERT_NE(client->GetTlsParameters(), nullptr);
    EXPECT_EQ(client->GetTlsParameters()->certificate_path, tls.certificate_path);
    TestRequest request("/c/o");
    client->Get(request);
    EXPECT_EQ(request.LastStatus(), 200);
    EXPECT_EQ(request.Body(), "secure");
}

TEST(ClientTlsTest, VerificationWithoutTheBundleFails) {
    HttpStandIn server(TlsOptions());
    server.SetDefaultAnswer(HttpAnswer(200));
    TlsParameters tls;  // no path: the system's bundle, which knows no test authority
    std::shared_ptr<Client> client = MakeClient(server.Url(), &tls);
    TestRequest request("/c/o");
    const Common::Error error = ErrorOf([&] { client->Get(request); });
    EXPECT_TRUE(IsVerificationFailure(error)) << std::hex << error.Code();
    // Verification fails during the handshake, so no HTTP request is ever recorded.
    EXPECT_TRUE(server.Requests().empty()) << "no request went out";
}

TEST(ClientTlsTest, TheFlagsDecideWhatIsVerified) {
    const struct {
        const char* name;
        std::vector<std::string> certificate_names;
        bool with_bundle;
        std::uint8_t verify_peer;
        std::uint8_t verify_host;
        bool succeeds;
    } cases[] = {
        {"nothing verified", {"IP:127.0.0.1"}, false, 0, 0, true},
        {"peer only, no bundle", {"IP:127.0.0.1"}, false, 1, 0, false},
        {"other name, host verified", {"DNS:stand-in.invalid"}, true, 1, 1, false},
        {"other name, host not verified", {"DNS:stand-in.invalid"}, true, 1, 0, true},
        {"right name, both verified", {"DNS:stand-in.invalid", "IP:127.0.0.1"}, true, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpStandIn server(TlsOptions(c.certificate_names));
        server.SetDefaultAnswer(HttpAnswer(200).Body("ok"));
        TlsParameters tls;
        // Without the bundle the path stays empty, which leaves the system's bundle in use.
        if (c.with_bundle) tls.certificate_path = Wide(server.Authority()->BundlePath());
        tls.verify_peer = c.verify_peer;
        tls.verify_host = c.verify_host;
        std::shared_ptr<Client> client = MakeClient(server.Url(), &tls);
        TestRequest request("/c/o");
        const Common::Error error = ErrorOf([&] { client->Get(request); });
        if (c.succeeds) {
            EXPECT_TRUE(error.Succeeded()) << std::hex << error.Code();
            EXPECT_EQ(request.Body(), "ok");
        } else {
            EXPECT_TRUE(IsVerificationFailure(error)) << std::hex << error.Code();
        }
    }
}

TEST(ClientTlsTest, AClientCertificateIsPresentedWhenTheKindSaysSo) {
    HttpStandInOptions options = TlsOptions();
    options.require_client_certificate = true;
    HttpStandIn server(options);
    server.SetDefaultAnswer(HttpAnswer(200).Body("ok"));
    // The authority issues a client certificate into client.pem, whose subject the server later
    // reports.
    const std::string client_file =
        server.Authority()->Issue("client.pem", "zov client", {}, /*for_client=*/true);

    TlsParameters with_certificate;
    with_certificate.certificate_path = Wide(client_file);
    with_certificate.kind = kClientCertificate;
    // Server verification is off, so this test rests only on whether the client certificate is
    // presented.
    with_certificate.verify_peer = 0;
    with_certificate.verify_host = 0;
    std::shared_ptr<Client> client = MakeClient(server.Url(), &with_certificate);
    TestRequest request("/c/o");
    client->Get(request);
    EXPECT_EQ(request.Body(), "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].client_certificate_subject.find("CN=zov client"),
              std::string::npos)
        << server.Requests()[0].client_certificate_subject;

    // A copy with an empty path but the same kind presents no certificate, and the server, which
    // requires one, refuses it.
    TlsParameters without = with_certificate;
    without.certificate_path.clear();
    std::shared_ptr<Client> refused = MakeClient(server.Url(), &without);
    TestRequest second("/c/o");
    const Common::Error error = ErrorOf([&] { refused->Get(second); });
    // Only the facility in the high word is compared, so any transport code passes.
    EXPECT_EQ(Common::HighWord(error.Code()), Common::Facility::HttpTransport)
        << std::hex << error.Code();
    // The count stays at one: the refused handshake added no recorded request.
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace Testing
}  // namespace Http
}  // namespace Network
