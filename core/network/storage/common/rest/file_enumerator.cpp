/*
 * Three listings built on BlobEnumerator, each using "/" as the delimiter so the store answers
 * with the objects and pseudo-directories one level below a prefix. FileEnumerator walks every
 * page and records pseudo-directories in the caller's map. It throws NotFound when a non-empty
 * prefix listed nothing. FileExistenceChecker and EntryPresenceChecker each ask for one short
 * page, limited to 2 or 1 entries. They return an empty next marker, so paging stops after that
 * page, and they set their flag from what the page holds.
 */
#include "core/network/storage/common/rest/file_enumerator.h"

#include <utility>

#include "core/common/error.h"
#include "core/file/xml_node.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/file_enumerator";
constexpr char kDelimiter[] = "/";

}  // namespace

FileEnumerator::FileEnumerator(std::shared_ptr<ConnectionContext> context, DirectoryEntryMap* result,
                               std::string container, const std::string& prefix)
    : BlobEnumerator(std::move(context), std::move(container), prefix, kDelimiter), result_(result) {}

void FileEnumerator::Process() {
    // The base walks the pages and calls AcceptObject and AcceptSubdir for each entry; both of
    // those set found_.
    BlobEnumerator::Process();
    // A container's root may be empty; a folder lists at least its own marker.
    if (!found_ && !prefix().empty()) {
        Common::MakeFileError(Common::FileErrorCode::NotFound, Common::MakeErrorLocation(kSource, "Process", 32))
            .Throw();
    }
}

int FileEnumerator::AcceptObject(const XmlNode&) {
    MarkFound();
    return 0;
}

int FileEnumerator::AcceptSubdir(const XmlNode& element) {
    MarkFound();
    const std::u16string name = GetMandatoryTagText(element, context()->traits->GetSubdirNameTag());
    const std::size_t skip = prefix16().size();
    // Example: prefix "a/" gives skip 2; name "a/b/" gives substr(2, 4-2-1=1), which is "b". A
    // name no longer than the prefix, such as "a/", is skipped, so that length never underflows.
    if (name.size() <= skip) return 0;
    // Without the prefix and the '/' that ends every pseudo-directory name.
    result_->operator[](name.substr(skip, name.size() - skip - 1)).type = kEntryDirectory;
    return 0;
}

FileExistenceChecker::FileExistenceChecker(std::shared_ptr<ConnectionContext> context, std::string container,
                                           const std::string& name)
    : BlobEnumerator(std::move(context), std::move(container), name, kDelimiter) {}

void FileExistenceChecker::PrepareRequest(RequestGet& request) {
    // Two entries are enough: the marker object named exactly prefix may take one slot, and any
    // second entry settles the answer.
    request.SetQueryParameter(context()->traits->GetLimitKey(), "2");
    BlobEnumerator::PrepareRequest(request);
}

// With no marker after the first page, that page is the only request made.
std::string FileExistenceChecker::GetNextMarker(const XmlNode&) { return std::string(); }

int FileExistenceChecker::AcceptItem(const XmlNode& element) {
    // The account lists containers: any one of them means it is not empty.
    if (element.name == context()->traits->GetContainerTag()) {
        flag_ = true;
        return 1;
    }
    return BlobEnumerator::AcceptItem(element);
}

int FileExistenceChecker::AcceptObject(const XmlNode& element) {
    // The names are compared in UTF-16 against prefix16. The marker alone (return 0) never sets
    // the flag; only the next entry can.
    if (GetMandatoryTagText(element, context()->traits->GetObjectNameTag()) == prefix16()) return 0;
    flag_ = true;
    return 1;
}

// A pseudo-directory under the name means something deeper exists, so the flag is set.
int FileExistenceChecker::AcceptSubdir(const XmlNode&) {
    flag_ = true;
    return 1;
}

EntryPresenceChecker::EntryPresenceChecker(std::shared_ptr<ConnectionContext> context, std::string container,
                                           const std::string& prefix)
    : BlobEnumerator(std::move(context), std::move(container), prefix, kDelimiter) {}

void EntryPresenceChecker::PrepareRequest(RequestGet& request) {
    // One entry is enough here, because any entry counts, the marker object included.
    request.SetQueryParameter(context()->traits->GetLimitKey(), "1");
    BlobEnumerator::PrepareRequest(request);
}

std::string EntryPresenceChecker::GetNextMarker(const XmlNode&) { return std::string(); }

int EntryPresenceChecker::AcceptObject(const XmlNode&) {
    found_ = true;
    return 1;
}

int EntryPresenceChecker::AcceptSubdir(const XmlNode&) {
    found_ = true;
    return 1;
}

}  // namespace Storage
}  // namespace Network
