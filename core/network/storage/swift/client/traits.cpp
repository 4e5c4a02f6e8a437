/*
 * Supplies the Swift answers to the shared Storage::Traits questions: the tag and query names of
 * XML listings, how sizes, times and ETags are read, and which marker continues a paged listing.
 * SwiftTraits holds no members, and CreateTraits returns a new instance on each call.
 */
#include "core/network/storage/swift/client/traits.h"

#include <string>

#include "core/file/xml_node.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

// Each unit cut to its low byte.
std::string NarrowUnits(const std::u16string& text) {
    // Only the low eight bits of each unit survive, so the result has as many bytes as the input
    // has units.
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t unit : text) narrow += static_cast<char>(unit & 0xFF);
    return narrow;
}

class SwiftTraits final : public Storage::Traits {
public:
    // Nothing is added here; the listing format comes through AddListingFormat.
    void PrepareListRequest(Request&) override {}
    void AddListingFormat(Request& request) override { request.SetQueryParameter("format", "xml"); }

    std::string GetETag(const Request& request) override {
        const HeaderMap& headers = request.GetResponseHeaders();
        const auto found = headers.find("etag");
        // An etag header that is present but empty is treated as absent, and the body is parsed
        // instead.
        if (found != headers.end() && !found->second.empty()) return found->second;
        std::unique_ptr<XmlNode> root;
        ParseResponseBody(request, root);
        // The header value is returned as received, while the body's ETag text is narrowed unit by
        // unit.
        return NarrowUnits(GetMandatoryTagText(*root, "ETag"));
    }

    bool IsHiddenContainer(const XmlNode&) override { return false; }

    std::uint64_t GetEntrySize(const XmlNode& element) override {
        const XmlNode* bytes = FindChild(&element, "bytes");
        // A missing bytes element gives size 0 instead of failing.
        return bytes != nullptr ? ParseDecimal(GetElementText(*bytes)) : 0;
    }

    std::uint64_t GetEntryTime(const XmlNode& element) override {
        const XmlNode* modified = FindChild(&element, "last_modified");
        // Likewise a missing last_modified gives time 0.
        return modified != nullptr ? ParseIsoTimeMs(GetElementText(*modified)) : 0;
    }

    const char* GetMarkerKey() override { return "marker"; }

    // The greatest name of the page's entries (objects, pseudo-directories,
    // or the containers of an account listing) in the store's own order,
    // that of the UTF-8 bytes, and sent back as UTF-8: a marker that is not
    // the page's last entry would list entries again, or for ever.
    std::string GetListingMarker(const XmlNode& listing) override {
        // Starts empty, so a page with no named entry yields an empty marker. std::string compares
        // bytes as unsigned values: for names "a", "z" and "é" (bytes C3 A9) the marker is "é",
        // since 0xC3 is above 'z'.
        std::string greatest;
        for (const auto& child : listing.children) {
            // Children of any other name are passed over, and an entry without a name child adds
            // nothing.
            if (child->name != "object" && child->name != "subdir" && child->name != "container") continue;
            const XmlNode* name = FindChild(child.get(), "name");
            if (name == nullptr) continue;
            std::string text = ToUtf8(GetElementText(*name));
            if (text > greatest) greatest = std::move(text);
        }
        return greatest;
    }

    const char* GetContainerListTag() override { return nullptr; }
    const char* GetContainerTag() override { return "container"; }
    const char* GetContainerNameTag() override { return "name"; }
    const char* GetPrefixKey() override { return "prefix"; }
    const char* GetDelimiterKey() override { return "delimiter"; }
    const char* GetLimitKey() override { return "limit"; }
    const char* GetObjectListTag() override { return nullptr; }
    const char* GetObjectTag() override { return "object"; }
    const char* GetObjectNameTag() override { return "name"; }
    const char* GetSubdirNameTag() override { return "name"; }
    const char* GetSubdirTag() override { return "subdir"; }
    const char* GetHeaderPrefix() override { return "X-"; }
    const char* GetMetadataPrefix() override { return "X-Object-Meta-"; }
    void AddContainerListingFormat(Request& request) override { request.SetQueryParameter("format", "xml"); }
};

}  // namespace

// Sharing one instance between users is possible because SwiftTraits keeps no state.
std::shared_ptr<Storage::Traits> CreateTraits() { return std::make_shared<SwiftTraits>(); }

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
