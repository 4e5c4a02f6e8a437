#ifndef CORE_NETWORK_CURL_CLIENT_TRACE_HOOK_H
#define CORE_NETWORK_CURL_CLIENT_TRACE_HOOK_H

#include <cstddef>
#include <memory>

namespace Network {
namespace Http {
namespace Curl {

class TraceFilter;

// The HTTP trace of one transfer: when CURL_TRACE_LEVEL (read for every
// transfer) names a level, libcurl's verbose output goes, filtered, to the
// trace sink as level 2, category 0 lines; otherwise nothing is installed.
// Lives on the transfer's stack, around the transfer.
class TraceHook {
public:
    // handle: the easy handle of the transfer. secret_bodies: the bodies
    // carry credentials (Request::BodiesAreSecret).
    TraceHook(void* handle, bool secret_bodies);
    // Takes the debug callback off the handle when it was installed.
    ~TraceHook();
    TraceHook(const TraceHook&) = delete;
    TraceHook& operator=(const TraceHook&) = delete;

    // Traces one piece of libcurl's debug output; never throws.
    void OnDebug(int kind, const char* data, std::size_t size) noexcept;

private:
    void* handle_ = nullptr;  // null when nothing was installed
    std::unique_ptr<TraceFilter> filter_;
};

}  // namespace Curl
}  // namespace Http
}  // namespace Network

#endif
