#ifndef CORE_NETWORK_STORAGE_COMMON_REST_FILE_ENUMERATOR_H
#define CORE_NETWORK_STORAGE_COMMON_REST_FILE_ENUMERATOR_H

#include <memory>
#include <string>

#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/rest/resource_enumerator.h"

namespace Network {
namespace Storage {

// The direct children of one pseudo-directory (prefix, UTF-8, empty for a
// container's root) into result (not owned): pseudo-directories become
// directory entries here; what objects become is the protocol's form.
class FileEnumerator : public BlobEnumerator {
public:
    FileEnumerator(std::shared_ptr<ConnectionContext> context, DirectoryEntryMap* result, std::string container,
                   const std::string& prefix);

    // Every page; then 0x40011 when a non-empty prefix listed nothing at
    // all, not even its own marker object.
    void Process() override;

protected:
    int AcceptObject(const XmlNode& element) override;
    int AcceptSubdir(const XmlNode& element) override;

    // An entry was seen.
    void MarkFound() { found_ = true; }
    DirectoryEntryMap& result() { return *result_; }

private:
    DirectoryEntryMap* result_;
    bool found_ = false;
};

// Whether anything but the object named prefix itself lies under prefix:
// one page of at most two entries (the marker object may come first). Of
// the account (no container), whether it holds any container.
class FileExistenceChecker : public BlobEnumerator {
public:
    FileExistenceChecker(std::shared_ptr<ConnectionContext> context, std::string container,
                         const std::string& name);

    // True once something other than the object named prefix was listed.
    bool GetFlag() const { return flag_; }

protected:
    void PrepareRequest(RequestGet& request) override;
    std::string GetNextMarker(const XmlNode& root) override;
    int AcceptItem(const XmlNode& element) override;
    int AcceptObject(const XmlNode& element) override;
    int AcceptSubdir(const XmlNode& element) override;

private:
    bool flag_ = false;
};

// Whether anything at all is listed under prefix, the object named prefix
// included: one page of one entry.
class EntryPresenceChecker : public BlobEnumerator {
public:
    EntryPresenceChecker(std::shared_ptr<ConnectionContext> context, std::string container,
                         const std::string& prefix);

    bool Found() const { return found_; }

protected:
    void PrepareRequest(RequestGet& request) override;
    std::string GetNextMarker(const XmlNode& root) override;
    int AcceptObject(const XmlNode& element) override;
    int AcceptSubdir(const XmlNode& element) override;

private:
    bool found_ = false;
};

}  // namespace Storage
}  // namespace Network

#endif
