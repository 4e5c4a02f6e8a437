/*
 * Decides what one transfer's libcurl debug output may show, and strips credential values from it.
 * Render dispatches on libcurl's debug kind. Text lines go through WithholdCredentialsInText and
 * header blocks through WithholdCredentials, while bodies go through RenderBody and TLS records
 * are shown raw at the top level only. Both withholding functions cut their input into lines with
 * ForEachLine and keep every surviving line's ending. The filter keeps state per direction across
 * pieces: whether folded lines of a withheld header are still being dropped, whether a body proved
 * to be XML, and whether a body was already reported as "...".
 */
#include "core/network/curl_client/trace_filter.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace Network {
namespace Http {
namespace Curl {

// Keeps Render's kind numbers equal to libcurl's, so the debug callback's kind can be passed
// straight through.
static_assert(kDebugText == CURLINFO_TEXT && kDebugHeaderIn == CURLINFO_HEADER_IN &&
                  kDebugHeaderOut == CURLINFO_HEADER_OUT && kDebugDataIn == CURLINFO_DATA_IN &&
                  kDebugDataOut == CURLINFO_DATA_OUT && kDebugTlsDataIn == CURLINFO_SSL_DATA_IN &&
                  kDebugTlsDataOut == CURLINFO_SSL_DATA_OUT,
              "debug kinds follow libcurl's numbering");

namespace {

// Headers whose values are credentials.
constexpr const char* kCredentialHeaders[] = {
    "X-Auth-Key",      "X-Auth-Token",  "X-Subject-Token",
    "X-Storage-Token", "Authorization", "Proxy-Authorization",
};

// How far into a body piece the XML declaration is looked for.
constexpr std::size_t kXmlProbeBytes = 15;

// ASCII-only and independent of locale, so bytes of other encodings pass unchanged.
char LowerAscii(char byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// name must be NUL-terminated; data need not be.
bool EqualsIgnoringAsciiCase(const char* data, std::size_t size, const char* name) {
    if (std::strlen(name) != size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (LowerAscii(data[i]) != LowerAscii(name[i])) return false;
    }
    return true;
}

// Blanks between a name and its colon are ignored, so "Authorization \t" still matches.
bool IsCredentialHeader(const char* name, std::size_t size) {
    while (size > 0 && (name[size - 1] == ' ' || name[size - 1] == '\t')) --size;
    for (const char* credential : kCredentialHeaders) {
        if (EqualsIgnoringAsciiCase(name, size, credential)) return true;
    }
    return false;
}

// Only lowercase letters, because it is applied to text already lowered.
bool IsNameByte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
           byte == '_';
}

// Where the value of a credential named anywhere in the line begins (just
// past its colon), or npos.
std::size_t CredentialValueInText(const std::string& lowered) {
    // Takes the earliest value start over all credential names.
    std::size_t earliest = std::string::npos;
    for (const char* credential : kCredentialHeaders) {
        std::string name(credential);
        for (char& byte : name) byte = LowerAscii(byte);
        for (std::size_t at = lowered.find(name); at != std::string::npos;
             at = lowered.find(name, at + 1)) {
            // A name byte just before the match means a longer name, so "my-authorization: x" is
            // not withheld.
            if (at > 0 && IsNameByte(lowered[at - 1])) continue;
            std::size_t after = at + name.size();
            while (after < lowered.size() && (lowered[after] == ' ' || lowered[after] == '\t')) {
                ++after;
            }
            // Only a colon after optional blanks makes a match; the first such one per name ends
            // the search for that name.
            if (after < lowered.size() && lowered[after] == ':') {
                earliest = std::min(earliest, after + 1);
                break;
            }
        }
    }
    return earliest;
}

// The declaration may start anywhere in the first 15 bytes, so a short lead such as whitespace
// still counts.
bool StartsWithXmlDeclaration(const char* data, std::size_t size) {
    const std::size_t probe = std::min(size, kXmlProbeBytes);
    static const char kDeclaration[] = "<?xml";
    const std::size_t declaration = sizeof(kDeclaration) - 1;
    if (probe < declaration) return false;
    return std::search(data, data + probe, kDeclaration, kDeclaration + declaration) !=
           data + probe;
}

}  // namespace

// Exact and case-sensitive: "Info" turns tracing off.
int ParseHttpTraceLevel(const std::u16string& value) {
    if (value == u"info") return kHttpTraceInfo;
    if (value == u"headers") return kHttpTraceHeaders;
    if (value == u"xml") return kHttpTraceXml;
    if (value == u"all") return kHttpTraceAll;
    return kHttpTraceOff;
}

namespace {

// Calls visit(line, content, length) for every line of the block: content
// leaves out the line's ending (CR LF, LF or nothing), length includes it.
template <typename Visit>
void ForEachLine(const char* data, std::size_t size, Visit visit) {
    // A last piece without LF is still visited: "a\r\nb" visits ("a", 1, 3) and then ("b", 1, 1).
    std::size_t start = 0;
    while (start < size) {
        const char* line = data + start;
        const void* newline = std::memchr(line, '\n', size - start);
        const std::size_t length =
            newline != nullptr ? static_cast<const char*>(newline) - line + 1 : size - start;
        start += length;
        std::size_t content = length;
        if (content > 0 && line[content - 1] == '\n') --content;
        if (content > 0 && line[content - 1] == '\r') --content;
        visit(line, content, length);
    }
}

}  // namespace

std::string WithholdCredentials(const char* data, std::size_t size, bool* withholding_state) {
    std::string out;
    out.reserve(size);
    bool withholding = *withholding_state;
    ForEachLine(data, size, [&](const char* line, std::size_t content, std::size_t length) {
        // The line's own ending survives withholding, so the block keeps its
        // shape.
        const bool folded = content > 0 && (line[0] == ' ' || line[0] == '\t');
        // A continuation of a withheld header is dropped along with its ending.
        if (folded && withholding) return;
        const void* colon = std::memchr(line, ':', content);
        // Any other line ends withholding, and only a new credential header starts it again.
        withholding = false;
        // A colon in a folded line belongs to a value, not to a name.
        if (colon != nullptr && !folded) {
            const std::size_t name = static_cast<const char*>(colon) - line;
            if (IsCredentialHeader(line, name)) {
                withholding = true;
                // "X-Auth-Token: abc\r\n" becomes "X-Auth-Token:\r\n".
                out.append(line, name + 1);
                out.append(line + content, length - content);
                return;
            }
        }
        out.append(line, length);
    });
    *withholding_state = withholding;
    return out;
}

std::string WithholdCredentialsInText(const char* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    ForEachLine(data, size, [&](const char* line, std::size_t content, std::size_t length) {
        std::string lowered(line, content);
        for (char& byte : lowered) byte = LowerAscii(byte);
        const std::size_t value = CredentialValueInText(lowered);
        if (value == std::string::npos) {
            out.append(line, length);
        } else {
            // The kept prefix comes from the original line, so its case survives: "h2h3
            // [authorization: Bearer x]" becomes "h2h3 [authorization:" and everything after the
            // colon goes, the closing bracket included.
            out.append(line, value);
            out.append(line + content, length - content);
        }
    });
    return out;
}

TraceFilter::TraceFilter(int level, bool secret_bodies)
    : level_(level), secret_bodies_(secret_bodies) {}

// Each kind needs a minimum level: info for text, headers for headers, xml for bodies and all for
// TLS records.
bool TraceFilter::Render(int kind, const char* data, std::size_t size, std::string* text) {
    switch (kind) {
        case kDebugText:
            if (level_ < kHttpTraceInfo) return false;
            *text = "* ";
            *text += WithholdCredentialsInText(data, size);
            return true;
        case kDebugHeaderIn:
        case kDebugHeaderOut:
            if (level_ < kHttpTraceHeaders) return false;
            *text = kind == kDebugHeaderIn ? "<= " : ">= ";
            *text += WithholdCredentials(data, size, &withholding_[kind == kDebugHeaderIn ? 0 : 1]);
            return true;
        case kDebugDataIn:
            return RenderBody(0, "<== ", data, size, text);
        case kDebugDataOut:
            return RenderBody(1, "==> ", data, size, text);
        case kDebugTlsDataIn:
        case kDebugTlsDataOut:
            if (level_ < kHttpTraceAll) return false;
            *text = kind == kDebugTlsDataIn ? "<=== " : "===> ";
            text->append(data, size);
            return true;
        default:
            return false;
    }
}

// After a direction has shown "..." it shows nothing more. Once a body proves to be XML, its later
// pieces, which lack the declaration, are shown whole too. Secret bodies always get a single "..."
// line, even at the all level.
bool TraceFilter::RenderBody(int direction, const char* prefix, const char* data, std::size_t size,
                             std::string* text) {
    if (level_ < kHttpTraceXml || body_reported_[direction]) return false;
    *text = prefix;
    const bool whole = !secret_bodies_ && (level_ >= kHttpTraceAll || body_is_xml_[direction] ||
                                           StartsWithXmlDeclaration(data, size));
    if (!whole) {
        body_reported_[direction] = true;
        *text += "...\n";
        return true;
    }
    // At the all level every body is shown anyway, so the flag is set only below it.
    if (level_ < kHttpTraceAll) body_is_xml_[direction] = true;
    text->append(data, size);
    *text += '\n';
    return true;
}

}  // namespace Curl
}  // namespace Http
}  // namespace Network
