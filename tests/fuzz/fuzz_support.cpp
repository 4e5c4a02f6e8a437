/*
 * Supplies what the fuzz targets share. LLVMFuzzerInitialize turns debug tracing on with a sink
 * that formats and drops every line, and replaces the retry pause with one that returns at once.
 * ParseAnswer turns input bytes into a status, headers and a body, and ScriptedClient serves those
 * answers to every HTTP verb through Respond, counting each transfer. MakeContext puts such a
 * client into a connection context with Swift traits, account logic and a token provider whose
 * token is always an hour from expiry. Targets parse answers, hand a ScriptedClient to
 * MakeContext, then drive the storage code, which calls back into Respond.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>
#include <cstring>

#include "core/common/date_time.h"
#include "core/common/error.h"
#include "core/common/trace.h"
#include "core/network/http/request.h"
#include "core/network/http/streams.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/swift/client/account_logic.h"
#include "core/network/storage/swift/client/auth_token.h"
#include "core/network/storage/swift/client/traits.h"

namespace {

// Takes every trace line and error and keeps nothing: with tracing on, the
// lines that quote input bytes are formatted and converted, and so fuzzed.
class DiscardingSink final : public Common::TraceSink {
public:
    void WriteMessage(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, const char16_t* text) override {
        // The volatile counter makes the walk read every character up to the terminator without
        // being dropped as unused work; text must be non-null and terminated.
        volatile std::size_t length = 0;
        while (text[length] != u'\0') length = length + 1;
    }
    void WriteError(std::uint64_t, std::uint32_t, const Common::Error& error) override {
        (void)Common::ErrorToString(error);
    }
};

class FixedTokenProvider final : public Network::Storage::Swift::AuthTokenProvider {
public:
    Network::Storage::Swift::AuthToken GetToken() override {
        Network::Storage::Swift::AuthToken token;
        token.token = "fuzz-token";
        // 3600 * 1000 milliseconds is one hour, so the token is never seen as expired during a
        // run.
        token.expiry = Common::DateTime::NowUtc().PlusMilliseconds(3600 * 1000);
        return token;
    }
};

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Read once per process: set before anything traces.
    setenv("PEX_TRACE_LEVEL", "debug", 1);
    static DiscardingSink sink;
    Common::SetTraceSink(&sink);
    // A 503 answer waits before its retry; not here.
    Network::Storage::internal::SetRetryPauseForTesting([](std::uint32_t) {});
    return 0;
}

namespace FuzzSupport {

Answer ParseAnswer(const std::uint8_t* data, std::size_t size) {
    Answer answer;
    const char* at = reinterpret_cast<const char*>(data);
    const char* const end = at + size;
    while (at < end) {
        // A last line without a newline ends at end, and next is then end, so the loop stops after
        // it.
        const char* line_end = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const char* next = line_end != nullptr ? line_end + 1 : end;
        if (line_end == nullptr) line_end = end;
        const char* content_end = line_end;
        // Dropping a trailing CR cuts CRLF and LF lines the same way.
        if (content_end > at && content_end[-1] == '\r') --content_end;
        if (content_end == at) {
            at = next;
            break;  // the empty line: the body follows
        }
        // The name runs to the first colon only, so a value may itself hold colons; the name is
        // not trimmed.
        const char* colon = static_cast<const char*>(std::memchr(at, ':', static_cast<std::size_t>(content_end - at)));
        if (colon != nullptr) {
            const char* value_begin = colon + 1;
            const char* value_end = content_end;
            while (value_begin < value_end && IsTrimmed(*value_begin)) ++value_begin;
            while (value_end > value_begin && IsTrimmed(value_end[-1])) --value_end;
            std::string name(at, colon);
            std::string value(value_begin, value_end);
            if (name == "X-Fuzz-Status") {
                // A value that is not a number gives 0, which fails the range check and leaves the
                // default 200.
                const long status = std::strtol(value.c_str(), nullptr, 10);
                if (status >= 100 && status <= 599) answer.status = static_cast<int>(status);
            } else {
                answer.headers.emplace_back(std::move(name), std::move(value));
            }
        }
        at = next;
    }
    // Example: "X-Fuzz-Status: 404\r\nETag: x\r\n\r\nhi" gives status 404, the header (ETag, x)
    // and body "hi"; an input with no empty line gives an empty body.
    answer.body.assign(at, end);
    return answer;
}

// Only whether the error failed is kept; once set, every later transfer throws before it is
// counted.
void ScriptedClient::SetError(const Common::Error& error) { failing_ = error.Failed(); }

void ScriptedClient::Respond(Network::Http::Request& request) {
    if (failing_) {
        Common::Error(0x2260007, Common::MakeErrorLocation("tests/fuzz", "Respond", 1)).Throw();
    }
    // With three answers, transfers 0, 1 and 2 take answers 0, 1 and 2, and every later one takes
    // answer 2 again.
    const std::size_t index = answers_.empty() ? 0 : (transfers_ < answers_.size() ? transfers_ : answers_.size() - 1);
    ++transfers_;
    // A listing that never ends would keep the target busy for ever.
    if (transfers_ > 64) {
        Common::Error(0x2260007, Common::MakeErrorLocation("tests/fuzz", "Respond", 2)).Throw();
    }
    (void)request.GetUrl();
    (void)request.GetHeaders();
    if (answers_.empty()) {
        request.SetStatus(200);
        request.SetStatus(200);
        return;
    }
    const FuzzSupport::Answer& answer = answers_[index];
    request.SetStatus(answer.status);
    for (const auto& header : answer.headers) request.OnResponseHeader(header.first, header.second);
    // Without an output stream the body is dropped, and only the status and headers reach the
    // request.
    if (Network::Http::OutputStream* out = request.GetOutputStream()) {
        out->Reserve(answer.body.size());
        // In pieces, as a transfer delivers them.
        std::size_t offset = 0;
        while (offset < answer.body.size()) {
            // Pieces are at most 16384 bytes: a 40000-byte body goes as 16384, 16384 and 7232.
            const std::size_t piece = answer.body.size() - offset < 16384 ? answer.body.size() - offset : 16384;
            std::size_t written = 0;
            out->Write(answer.body.data() + offset, piece, &written);
            if (written < piece) {
                // libcurl ends such a transfer with its write error.
                request.SetStatus(answer.status);
                Common::Error(0x2260017, Common::MakeErrorLocation("tests/fuzz", "Respond", 3)).Throw();
            }
            offset += piece;
        }
    }
    request.SetStatus(answer.status);
}

std::shared_ptr<Network::Storage::ConnectionContext> MakeContext(std::shared_ptr<Network::Http::Client> client) {
    auto context = std::make_shared<Network::Storage::ConnectionContext>();
    context->account_logic =
        std::make_shared<Network::Storage::Swift::AccountLogic>("/v1/AUTH_fuzz", std::make_shared<FixedTokenProvider>());
    context->http_client = std::move(client);
    context->traits = Network::Storage::Swift::CreateTraits();
    return context;
}

}  // namespace FuzzSupport
