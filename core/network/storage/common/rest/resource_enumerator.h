#ifndef CORE_NETWORK_STORAGE_COMMON_REST_RESOURCE_ENUMERATOR_H
#define CORE_NETWORK_STORAGE_COMMON_REST_RESOURCE_ENUMERATOR_H

#include <memory>
#include <string>

#include "core/network/storage/common/dir_entry.h"

struct XmlNode;

namespace Network {
namespace Storage {

struct ConnectionContext;
class RequestGet;

// The paged listing of a container (or, with an empty container, of the
// account): one GET per page, the next page asked for with the protocol's
// marker, every listed element handed to AcceptItem. The protocol's
// vocabulary comes from the context's traits. Made, run once with Process
// and read by one thread; several may run at once on one connection.
class ResourceEnumerator {
public:
    ResourceEnumerator(std::shared_ptr<ConnectionContext> context, std::string container);
    virtual ~ResourceEnumerator() = default;
    ResourceEnumerator(const ResourceEnumerator&) = delete;
    ResourceEnumerator& operator=(const ResourceEnumerator&) = delete;

    // Every page until no marker remains or AcceptItem answers 1. Throws the
    // requests' and the parser's errors (entries accepted before stay), and
    // 0x4000d when the store names the marker it was just given as the next
    // one: the same page would come again for ever.
    virtual void Process();

protected:
    // Adds the protocol's query parameters of a listing.
    virtual void PrepareRequest(RequestGet& request);
    // The element that holds the entries; null: the document's root.
    virtual const char* GetListTag() = 0;
    // One listed element; 1 ends the listing, anything else goes on.
    virtual int AcceptItem(const XmlNode& element) = 0;
    // Where the next page starts; empty after the last page.
    virtual std::string GetNextMarker(const XmlNode& root);

    const std::shared_ptr<ConnectionContext>& context() const { return context_; }
    const std::string& container() const { return container_; }

private:
    std::shared_ptr<ConnectionContext> context_;
    std::string container_;
};

// The objects of one container under a prefix; with a delimiter, the
// pseudo-directories that group deeper names. Both handlers answer 0 here.
class BlobEnumerator : public ResourceEnumerator {
public:
    // prefix and delimiter in UTF-8; empty means none.
    BlobEnumerator(std::shared_ptr<ConnectionContext> context, std::string container, const std::string& prefix,
                   std::string delimiter);

protected:
    void PrepareRequest(RequestGet& request) override;
    const char* GetListTag() override;
    int AcceptItem(const XmlNode& element) override;
    virtual int AcceptObject(const XmlNode& element);
    virtual int AcceptSubdir(const XmlNode& element);

    const std::u16string& prefix16() const { return prefix16_; }
    const std::string& prefix() const { return prefix_; }

private:
    std::u16string prefix16_;
    std::string prefix_;
    std::string delimiter_;
};

// The account's containers, each a directory entry of result (not owned).
// Containers the protocol hides are passed over unless the connection is an
// administrator's.
class ContainerEnumerator : public ResourceEnumerator {
public:
    ContainerEnumerator(std::shared_ptr<ConnectionContext> context, bool administrator, DirectoryEntryMap* result);

protected:
    const char* GetListTag() override;
    int AcceptItem(const XmlNode& element) override;

private:
    DirectoryEntryMap* result_;
    bool administrator_;
};

}  // namespace Storage
}  // namespace Network

#endif
