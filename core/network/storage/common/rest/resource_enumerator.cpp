/*
 * Walks a store listing page by page. Each page is a fresh GET of the container, shaped by
 * PrepareRequest and continued from the previous page's marker. The page is parsed as XML, the
 * children of the list element go to AcceptItem, and traits supply the next marker until it is
 * empty. BlobEnumerator adds format, delimiter and prefix parameters and routes object and
 * subdirectory entries to overridable handlers. ContainerEnumerator writes each visible container
 * name into the caller's map as a directory.
 */
#include "core/network/storage/common/rest/resource_enumerator.h"

#include <utility>

#include "core/common/error.h"
#include "core/file/xml_node.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/resource_enumerator";

}  // namespace

ResourceEnumerator::ResourceEnumerator(std::shared_ptr<ConnectionContext> context, std::string container)
    : context_(std::move(context)), container_(std::move(container)) {}

void ResourceEnumerator::Process() {
    Traits& traits = *context_->traits;
    std::string marker;
    do {
        // A new request per page, so no query parameter or response state carries over from the
        // page before.
        RequestGet request(context_.get(), container_, std::make_shared<ResponseToSelfBufferReceiver>());
        PrepareRequest(request);
        if (!marker.empty()) request.SetQueryParameter(traits.GetMarkerKey(), marker);
        // Made before Perform so the 404 path and ThrowIfError share one raise site.
        const Common::ErrorLocation location = Common::MakeErrorLocation(kSource, "Process", 39);
        request.Perform();
        // The store answers a listing of a missing container with a 404 page;
        // the receiver refuses that body, so the exchange ends with the
        // transfer's write error. The container is what is missing.
        if (request.GetStatus() == 404 || request.GetStatus() == 301) {
            Common::Error error = Common::MakeFileError(Common::FileErrorCode::NotFound,
                                                        Common::MakeErrorLocation(kSource, "Process", 40));
            error.AttachCause(MakeHttpError(request, location));
            error.Throw();
        }
        request.ThrowIfError(location);

        std::unique_ptr<XmlNode> root;
        ParseResponseBody(request, root);
        const char* list_tag = GetListTag();
        // A null list tag means the items are direct children of the root. When the tag is missing
        // from the page, no items are taken, but the marker is still read.
        const XmlNode* list = list_tag == nullptr ? root.get() : FindChild(root.get(), list_tag);
        if (list != nullptr) {
            for (const auto& child : list->children) {
                // AcceptItem returning 1 ends the whole enumeration at once, with no further pages
                // requested.
                if (AcceptItem(*child) == 1) return;
            }
        }
        std::string next = GetNextMarker(*root);
        // A store that answers the page it was just asked past would be asked
        // for it again and again.
        if (!next.empty() && next == marker) {
            Common::MakeFileError(Common::FileErrorCode::Corrupted,
                                  Common::MakeErrorLocation(kSource, "Process", 44))
                .Throw();
        }
        // An empty marker ends the loop after this page.
        marker = std::move(next);
    } while (!marker.empty());
}

void ResourceEnumerator::PrepareRequest(RequestGet& request) { context_->traits->PrepareListRequest(request); }

std::string ResourceEnumerator::GetNextMarker(const XmlNode& root) {
    return context_->traits->GetListingMarker(root);
}

BlobEnumerator::BlobEnumerator(std::shared_ptr<ConnectionContext> context, std::string container,
                               const std::string& prefix, std::string delimiter)
    : ResourceEnumerator(std::move(context), std::move(container)),
      prefix16_(Utf8ToUtf16(prefix)),
      prefix_(prefix),
      delimiter_(std::move(delimiter)) {}

// Order: listing format, delimiter, prefix, each only when not empty, then the base preparation
// from the traits.
void BlobEnumerator::PrepareRequest(RequestGet& request) {
    Traits& traits = *context()->traits;
    traits.AddListingFormat(request);
    if (!delimiter_.empty()) request.SetQueryParameter(traits.GetDelimiterKey(), delimiter_);
    if (!prefix_.empty()) request.SetQueryParameter(traits.GetPrefixKey(), prefix_);
    ResourceEnumerator::PrepareRequest(request);
}

const char* BlobEnumerator::GetListTag() { return context()->traits->GetObjectListTag(); }

// Children with any other tag return 0, so they are skipped and the listing goes on.
int BlobEnumerator::AcceptItem(const XmlNode& element) {
    Traits& traits = *context()->traits;
    if (element.name == traits.GetObjectTag()) return AcceptObject(element);
    if (element.name == traits.GetSubdirTag()) return AcceptSubdir(element);
    return 0;
}

// Both handlers return 0, so these defaults take no action and never stop the listing early.
int BlobEnumerator::AcceptObject(const XmlNode&) { return 0; }

int BlobEnumerator::AcceptSubdir(const XmlNode&) { return 0; }

ContainerEnumerator::ContainerEnumerator(std::shared_ptr<ConnectionContext> context, bool administrator,
                                         DirectoryEntryMap* result)
    : ResourceEnumerator(std::move(context), std::string()), result_(result), administrator_(administrator) {}

const char* ContainerEnumerator::GetListTag() { return context()->traits->GetContainerListTag(); }

// Hidden containers are skipped unless administrator. A name seen twice sets the same map entry
// again. Always returns 0, so every page is read.
int ContainerEnumerator::AcceptItem(const XmlNode& element) {
    Traits& traits = *context()->traits;
    if (element.name != traits.GetContainerTag()) return 0;
    if (!administrator_ && traits.IsHiddenContainer(element)) return 0;
    (*result_)[GetMandatoryTagText(element, traits.GetContainerNameTag())].type = kEntryDirectory;
    return 0;
}

}  // namespace Storage
}  // namespace Network
