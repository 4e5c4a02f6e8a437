#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

// What the fuzz targets share: an HTTP client that answers from the input
// instead of the network, the split of an input into response headers and
// body, and a connection context over such a client.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/network/http/client.h"
#include "core/network/storage/common/connection_context.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace FuzzSupport {

// One scripted HTTP answer.
struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Reads an input as a response: header lines ("name: value", LF or CRLF)
// up to the first empty line, then the body. A line without a colon is
// dropped, as the HTTP client drops the status line; name and value are cut
// as the HTTP client cuts them. The header "X-Fuzz-Status" with a number
// from 100 to 599 sets the status instead of being passed on.
Answer ParseAnswer(const std::uint8_t* data, std::size_t size);

// Answers every transfer with the next of its answers; the
// last one again once they run out (so a paged listing that asks for more
// pages than the input holds sees the same page again and stops). Never
// touches the network. Not thread-safe: the targets are single-threaded.
class ScriptedClient final : public Network::Http::Client {
public:
    explicit ScriptedClient(std::vector<Answer> answers) : answers_(std::move(answers)) {}

    void SetError(const Common::Error& error) override;
    void Head(Network::Http::Request& request) override { Respond(request); }
    void Get(Network::Http::Request& request) override { Respond(request); }
    void Put(Network::Http::Request& request, Network::Http::InputStream&) override { Respond(request); }
    void Post(Network::Http::Request& request, Network::Http::InputStream&) override { Respond(request); }
    void Delete(Network::Http::Request& request) override { Respond(request); }
    std::string BuildUrl() override { return "http://127.0.0.1:9/"; }
    const Network::Http::TlsParameters* GetTlsParameters() override { return nullptr; }

    std::size_t transfers() const { return transfers_; }

private:
    void Respond(Network::Http::Request& request);

    std::vector<FuzzSupport::Answer> answers_;
    std::size_t transfers_ = 0;
    bool failing_ = false;
};

// A connection context with the Swift vocabulary and account logic over
// client, a token provider that never fails, and no task manager, lock
// storage or settings beyond the defaults.
std::shared_ptr<Network::Storage::ConnectionContext> MakeContext(std::shared_ptr<Network::Http::Client> client);

}  // namespace FuzzSupport

#endif
