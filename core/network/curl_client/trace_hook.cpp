/*
 * Routes libcurl's verbose output of one transfer to the trace sink. The constructor installs
 * ZovCurlDebugCallback with this object as its data, the callback forwards each piece to OnDebug,
 * which filters and traces it, and the destructor removes the callback again.
 */
#include "core/network/curl_client/trace_hook.h"

#include <curl/curl.h>

#include <string>

#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/network/curl_client/trace_filter.h"

namespace {

constexpr std::uint32_t kHttpTraceLineLevel = 2;
constexpr std::uint32_t kHttpTraceCategory = 0;

}  // namespace

extern "C" {

static int ZovCurlDebugCallback(CURL*, curl_infotype kind, char* data, size_t size, void* hook) {
    static_cast<Network::Http::Curl::TraceHook*>(hook)->OnDebug(static_cast<int>(kind), data, size);
    // libcurl expects 0 from a debug callback, so tracing never changes the outcome of the
    // transfer.
    return 0;
}

}  // extern "C"

namespace Network {
namespace Http {
namespace Curl {

TraceHook::TraceHook(void* handle, bool secret_bodies) {
    const int level = ParseHttpTraceLevel(Common::GetEnvironmentString(u"CURL_TRACE_LEVEL"));
    // Off: filter_ and handle_ stay null, so the destructor leaves the handle alone and OnDebug is
    // never reached.
    if (level == kHttpTraceOff) return;
    filter_.reset(new TraceFilter(level, secret_bodies));
    CURL* easy = static_cast<CURL*>(handle);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, static_cast<void*>(this));
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &ZovCurlDebugCallback);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    // Set last, only once the callback is installed, since the destructor relies on it.
    handle_ = handle;
}

TraceHook::~TraceHook() {
    if (handle_ == nullptr) return;
    CURL* easy = static_cast<CURL*>(handle_);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(nullptr));
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
}

void TraceHook::OnDebug(int kind, const char* data, std::size_t size) noexcept {
    // A trace that cannot be made (memory) must not end the transfer.
    try {
        std::string text;
        // False: the filter keeps nothing of this piece.
        if (!filter_->Render(kind, data, size, &text)) return;
        const std::unique_ptr<char16_t[]> wide = Common::WidenLatin1(text.c_str());
        Common::TraceMessage(kHttpTraceLineLevel, kHttpTraceCategory, 0, wide.get());
    } catch (...) {
    }
}

}  // namespace Curl
}  // namespace Http
}  // namespace Network
