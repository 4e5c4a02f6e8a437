#ifndef CORE_NETWORK_CURL_CLIENT_TRACE_FILTER_H
#define CORE_NETWORK_CURL_CLIENT_TRACE_FILTER_H

#include <cstddef>
#include <string>

namespace Network {
namespace Http {
namespace Curl {

// The levels of CURL_TRACE_LEVEL.
constexpr int kHttpTraceOff = 0;
constexpr int kHttpTraceInfo = 1;     // "info": libcurl's text lines
constexpr int kHttpTraceHeaders = 2;  // "headers": also headers
constexpr int kHttpTraceXml = 3;      // "xml": also XML bodies, "..." for others
constexpr int kHttpTraceAll = 4;      // "all": everything, TLS records included

// libcurl's kinds of debug output, by their numbers.
constexpr int kDebugText = 0;
constexpr int kDebugHeaderIn = 1;
constexpr int kDebugHeaderOut = 2;
constexpr int kDebugDataIn = 3;
constexpr int kDebugDataOut = 4;
constexpr int kDebugTlsDataIn = 5;
constexpr int kDebugTlsDataOut = 6;

// "info", "headers", "xml" and "all" exactly; anything else is off.
int ParseHttpTraceLevel(const std::u16string& value);

// The header text with the values of credential headers withheld, line by
// line (libcurl hands outgoing headers over as one block, incoming ones a
// line at a time): such a line keeps its name and colon only, and folded
// continuation lines of it go. *withholding carries, from one piece of a
// direction to the next, whether the last line was withheld.
std::string WithholdCredentials(const char* data, std::size_t size, bool* withholding);

// The text lines with the value after any credential header name and its
// colon withheld to the line's end (libcurl's HTTP/2 code lists request
// headers as text, "h2h3 [name: value]").
std::string WithholdCredentialsInText(const char* data, std::size_t size);

// Decides what one transfer's trace shows. Not thread-safe: one per
// transfer, used on the transfer's thread.
class TraceFilter {
public:
    // secret_bodies: the transfer's bodies carry credentials and never show
    // more than one "..." line per direction.
    TraceFilter(int level, bool secret_bodies);

    // The text to trace for one piece of libcurl's debug output, or false
    // when this piece shows nothing at this level.
    bool Render(int kind, const char* data, std::size_t size, std::string* text);

private:
    bool RenderBody(int direction, const char* prefix, const char* data, std::size_t size,
                    std::string* text);

    const int level_;
    const bool secret_bodies_;
    // Per direction: in, out.
    bool body_reported_[2] = {false, false};
    bool body_is_xml_[2] = {false, false};
    bool withholding_[2] = {false, false};
};

}  // namespace Curl
}  // namespace Http
}  // namespace Network

#endif
