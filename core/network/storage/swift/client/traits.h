#ifndef CORE_NETWORK_STORAGE_SWIFT_CLIENT_TRAITS_H
#define CORE_NETWORK_STORAGE_SWIFT_CLIENT_TRAITS_H

#include <memory>

#include "core/network/storage/common/rest/traits.h"

namespace Network {
namespace Storage {
namespace Swift {

// The vocabulary of the OpenStack Swift object store.
std::shared_ptr<Storage::Traits> CreateTraits();

}  // namespace Swift
}  // namespace Storage
}  // namespace Network

#endif
