/*
 * Runs each Swift environment operation as one REST request on the shared connection context: PUT
 * and DELETE for containers and directory marker objects, HEAD for existence and properties, and
 * listing helpers for checks and enumeration. Each request goes through PerformAndCheck, which
 * throws with an error location built by At from this source's name. Files and file enumerators
 * get the environment itself through shared_from_this, so it must already be owned by a
 * std::shared_ptr. CreateEnvironment ensures this, since the constructor is private and that
 * friend is the only outside maker.
 */
#include "core/network/storage/swift/client/environment.h"

#include <utility>

#include "core/common/error.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/file_enumerator.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/file.h"
#include "core/network/storage/swift/client/listings.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

// The source name stamped into every error location raised in this file.
constexpr char kSource[] = "core/network/storage/swift/client/environment";

// Pairs the source name with the function name and a number per raise site, so two throws in one
// function can be told apart.
Common::ErrorLocation At(const char* function, std::uint32_t line) {
    return Common::MakeErrorLocation(kSource, function, line);
}

// A HEAD of path: false for 404 and 301, true for success; any other
// outcome is thrown.
bool Exists(ConnectionContext* context, const std::string& path, Common::ErrorLocation location) {
    RequestHead head(context, path);
    head.Perform();
    // 404 and 301 mean absence only when the transport itself succeeded; a transport failure falls
    // through to ThrowIfError whatever the status. Example: a HEAD answered 404 gives false, one
    // answered 500 throws.
    if (head.GetTransportError().Succeeded() && (head.GetStatus() == 404 || head.GetStatus() == 301)) return false;
    head.ThrowIfError(location);
    return true;
}

}  // namespace

Environment::Environment(std::shared_ptr<ConnectionContext> context, std::u16string chunk_storage_path)
    : RestEnvironment(std::move(context)), chunk_storage_path_(std::move(chunk_storage_path)) {}

std::shared_ptr<Environment> CreateEnvironment(std::shared_ptr<ConnectionContext> context,
                                               std::u16string chunk_storage_path) {
    // Plain new instead of std::make_shared, because the constructor is private and only this
    // friend may call it.
    return std::shared_ptr<Environment>(new Environment(std::move(context), std::move(chunk_storage_path)));
}

void Environment::CreateContainer(const std::string& container, bool hidden) {
    // The container name alone is the request path; the container is made by a PUT without a body.
    RequestPutNoBody request(GetConnectionContext().get(), container);
    // The hidden marker must be set as metadata before the request is performed.
    if (hidden) SetMetadata(request, MetadataKey::kHidden, "1");
    PerformAndCheck(request, At("CreateContainer", 77));
}

void Environment::RemoveContainer(const std::string& container) {
    RequestDelete request(GetConnectionContext().get(), container);
    PerformAndCheck(request, At("RemoveContainer", 67));
}

std::shared_ptr<Storage::File> Environment::OpenFile(const std::string& container, const std::string& object,
                                            bool truncate, bool recover) {
    // The file holds the environment through a shared pointer, so it stays alive as long as the
    // file does; shared_from_this requires an owning shared_ptr.
    return std::make_shared<Swift::File>(std::shared_ptr<RestEnvironment>(shared_from_this()), container, object,
                                         truncate, recover);
}

void Environment::CreateDirectory(const std::string& container, const std::string& object) {
    // A directory is a marker object PUT at container/object, with no body.
    RequestPutNoBody request(GetConnectionContext().get(), JoinPath(container, object));
    // An empty value keeps the client from sending "Expect: 100-continue".
    request.SetHeader("Expect", "");
    PerformAndCheck(request, At("CreateDirectory", 90));
}

void Environment::RemoveDirectory(const std::string& container, const std::string& object) {
    // The request names only the marker's path.
    RequestDelete request(GetConnectionContext().get(), JoinPath(container, object));
    PerformAndCheck(request, At("RemoveDirectory", 83));
}

bool Environment::CheckExists(const std::string& container, const std::string& prefix) {
    FileExistenceChecker checker(GetConnectionContext(), container, prefix);
    // Process runs the listing, and the flag is read only afterwards; the result is the negation
    // of that flag.
    checker.Process();
    return !checker.GetFlag();
}

bool Environment::HasEntries(const std::string& container, const std::string& prefix) {
    EntryPresenceChecker checker(GetConnectionContext(), container, prefix);
    checker.Process();
    return checker.Found();
}

void Environment::CreateContainerEnumerator(DirectoryEntryMap& entries) {
    // The administrator flag is passed on, and the listing fills entries in place.
    ContainerEnumerator enumerator(GetConnectionContext(), IsAdministrator(), &entries);
    enumerator.Process();
}

void Environment::CreateFileEnumerator(DirectoryEntryMap& entries, const std::string& container,
                                       const std::string& prefix) {
    // Given the environment itself, not only the context, unlike the checkers above.
    FileEnumerator enumerator(shared_from_this(), &entries, container, prefix);
    enumerator.Process();
}

DirEntry Environment::GetDirectoryEntryForRegularFile(const std::string& container, const std::string& object) {
    const BlobProperties properties = GetBlobProperties(GetConnectionContext(), JoinPath(container, object));
    // Both pending-deletion metadata texts empty means an ordinary object, which is listed with
    // its HEAD values.
    if (ReadMetadataText(properties, MetadataKey::kToDelete).empty() &&
        ReadMetadataText(properties, MetadataKey::kChunksToDelete).empty()) {
        return DirEntry{kEntryRegular, static_cast<std::int64_t>(ReadSize(properties)),
                        static_cast<std::int64_t>(ReadPhysicalSize(properties)),
                        static_cast<std::int64_t>(ReadLastModified(properties))};
    }
    // In the middle of a removal, or with obsolete chunks: reading the
    // properties with recovery finishes the work; such an object is not
    // listed either way.
    std::shared_ptr<RestFile> file = std::dynamic_pointer_cast<RestFile>(OpenFile(container, object, false, true));
    // If the opened file is not a RestFile, the cast gives null and the recovery read is skipped.
    // NotFound is thrown in both cases.
    if (file != nullptr) file->ReadPropertiesLocked();
    Common::MakeFileError(Common::FileErrorCode::NotFound, At("GetDirectoryEntryForRegularFile", 53)).Throw();
}

bool Environment::DoesContainerExist(const std::string& container) {
    // For a container, the HEAD path is the container name alone.
    return Exists(GetConnectionContext().get(), container, At("DoesContainerExist", 113));
}

bool Environment::DoesFileExist(const std::string& container, const std::string& object) {
    return Exists(GetConnectionContext().get(), JoinPath(container, object), At("DoesFileExist", 125));
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
