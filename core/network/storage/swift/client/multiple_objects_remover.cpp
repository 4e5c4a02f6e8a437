#include "core/network/storage/swift/client/multiple_objects_remover.h"

#include <utility>

#include "core/file/xml_node.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

constexpr char kSource[] = "core/network/storage/swift/client/multiple_objects_remover";

}  // namespace

// Without a delimiter the listing names every object below the prefix.
MultipleObjectsRemover::MultipleObjectsRemover(std::shared_ptr<ConnectionContext> context, std::string container,
                                               const std::string& prefix)
    : BlobEnumerator(std::move(context), std::move(container), prefix, std::string()) {}

int MultipleObjectsRemover::AcceptItem(const XmlNode& element) {
    Traits& traits = *context()->traits;
    if (element.name != traits.GetObjectTag()) return 0;
    // The store's names are UTF-8: a name cut to one byte per unit would
    // name another object, or none.
    const std::string name = ToUtf8(GetMandatoryTagText(element, traits.GetObjectNameTag()));
    RequestDelete request(context().get(), container() + '/' + name);
    try {
        PerformAndCheck(request, Common::MakeErrorLocation(kSource, "AcceptItem", 35));
    } catch (const Common::Error& error) {
        // An object already gone is what removal wants; stopping there
        // would orphan every object after it.
        if (error.Code() != Common::FileErrorCode::NotFound) throw;
    }
    return 0;
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
