#ifndef CORE_NETWORK_STORAGE_COMMON_REST_TRAITS_H
#define CORE_NETWORK_STORAGE_COMMON_REST_TRAITS_H

#include <cstdint>
#include <string>

struct XmlNode;

namespace Network {
namespace Storage {

class Request;

// The store protocol's vocabulary: query keys, the element names of
// listings, header prefixes, and how an entity tag and a listing's
// continuation marker are found. Constant; shared freely between threads.
// The names answered are null where the protocol has no such element.
class Traits {
public:
    // Adds what every listing request needs.
    virtual void PrepareListRequest(Request& request) = 0;
    // Asks for object listings in XML.
    virtual void AddListingFormat(Request& request) = 0;
    // The entity tag of a performed write or copy. Throws Common::Error when
    // the answer holds none.
    virtual std::string GetETag(const Request& request) = 0;
    virtual bool IsHiddenContainer(const XmlNode& element) = 0;
    // The size and modification time (milliseconds since 1970) of a listed
    // entry; 0 when the entry does not say.
    virtual std::uint64_t GetEntrySize(const XmlNode& element) = 0;
    virtual std::uint64_t GetEntryTime(const XmlNode& element) = 0;
    virtual const char* GetMarkerKey() = 0;
    // Where the next page of a listing starts; empty after the last page.
    virtual std::string GetListingMarker(const XmlNode& listing) = 0;
    virtual const char* GetContainerListTag() = 0;
    virtual const char* GetContainerTag() = 0;
    virtual const char* GetContainerNameTag() = 0;
    virtual const char* GetPrefixKey() = 0;
    virtual const char* GetDelimiterKey() = 0;
    virtual const char* GetLimitKey() = 0;
    virtual const char* GetObjectListTag() = 0;
    virtual const char* GetObjectTag() = 0;
    virtual const char* GetObjectNameTag() = 0;
    virtual const char* GetSubdirNameTag() = 0;
    virtual const char* GetSubdirTag() = 0;
    virtual const char* GetHeaderPrefix() = 0;
    // The prefix of the headers that carry an object's metadata.
    virtual const char* GetMetadataPrefix() = 0;
    virtual ~Traits() = default;
    // Asks for container listings in XML.
    virtual void AddContainerListingFormat(Request& request) = 0;
};

}  // namespace Storage
}  // namespace Network

#endif
