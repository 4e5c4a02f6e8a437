/*
 * Swift forms of the shared enumerators. FileEnumerator turns each listed object below the prefix
 * into a directory entry named relative to that prefix, and ContainerEnumerator asks for the
 * account listing in XML.
 */
#include "core/network/storage/swift/client/listings.h"

#include <utility>

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/environment.h"

namespace Network {
namespace Storage {
namespace Swift {

// The base is built from environment first; environment_ is moved only afterwards in member
// initialisation, so the pointer is still valid when read.
FileEnumerator::FileEnumerator(std::shared_ptr<Environment> environment, DirectoryEntryMap* result,
                               std::string container, const std::string& prefix)
    : Storage::FileEnumerator(environment->GetConnectionContext(), result, std::move(container), prefix),
      environment_(std::move(environment)) {}

int FileEnumerator::AcceptObject(const XmlNode& element) {
    const std::u16string name = GetMandatoryTagText(element, context()->traits->GetObjectNameTag());
    // Names are cut by length only: prefix u"dir/" (4 units) and name u"dir/a.txt" give the entry
    // u"a.txt", while the name u"dir/" itself is dropped.
    const std::size_t skip = prefix16().size();
    // A name no longer than the prefix is the folder's own marker object.
    if (name.size() > skip) result()[name.substr(skip)] = DirEntry{kEntryNotYetRead, -1, -1, 0};
    // Called for the marker object too, so a folder holding only its marker still counts as found.
    MarkFound();
    return 0;
}

ContainerEnumerator::ContainerEnumerator(std::shared_ptr<ConnectionContext> context, bool administrator,
                                         DirectoryEntryMap* result)
    : Storage::ContainerEnumerator(std::move(context), administrator, result) {}

void ContainerEnumerator::PrepareRequest(RequestGet& request) {
    // format is set before the base adds its own parameters.
    request.SetQueryParameter("format", "xml");
    Storage::ContainerEnumerator::PrepareRequest(request);
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
