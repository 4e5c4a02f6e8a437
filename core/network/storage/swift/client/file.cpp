/*
 * Supplies the Swift details of RestFile: how copy sources and create conditions are put on
 * requests, how a folder's objects are removed, and how a file is copied server-side to another
 * path. CopyToTarget first probes the target. It then either fails, records the old target's
 * chunks for deletion, or goes straight on, and finally sends one PUT and returns the new ETag
 * through its etag argument.
 */
#include "core/network/storage/swift/client/file.h"

#include <utility>

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/multiple_objects_remover.h"

namespace Network {
namespace Storage {
namespace Swift {

namespace {

constexpr char kSource[] = "core/network/storage/swift/client/file";

}  // namespace

File::File(std::shared_ptr<RestEnvironment> environment, std::string container, const std::string& object_name,
           bool truncate, bool recover)
    : RestFile(std::move(environment), std::move(container), object_name, truncate, recover) {}

void File::AddCopySource(Request& request, const std::string& source_path, const std::string& etag) {
    // Percent-encoded because the source path travels in a header.
    request.SetHeader("X-Copy-From", PercentEncode(source_path));
    request.SetHeader("Expect", "");
    // Swift evaluates a copy's conditions on its source, and compares tags
    // with or without their quotes.
    if (!etag.empty()) request.SetHeader("If-Match", etag);
}

void File::RemoveFolder(const std::string& container, const std::string& prefix) {
    // The objects go first, so the container is already emptied when an empty prefix removes it
    // too.
    MultipleObjectsRemover(GetConnectionContext(), container, prefix).Process();
    if (prefix.empty()) GetEnvironment()->RemoveContainer(container);
}

void File::CopyToTarget(FileProperties& properties, const std::string& target_path, bool overwrite,
                        std::string& etag) {
    try {
        std::shared_ptr<RestFile> target = OpenAuxiliaryFile(target_path, true);
        // A missing target throws NotFound here, which the catch below absorbs, so the copy
        // proceeds as a fresh one.
        const std::shared_ptr<FileProperties> existing = target->LoadProperties();
        // Thrown inside the try, but its code is not NotFound, so the catch rethrows it.
        if (!overwrite) {
            Common::MakeFileError(Common::FileErrorCode::AlreadyExists,
                                  Common::MakeErrorLocation(kSource, "CopyToTarget", 61))
                .Throw();
        }
        // The old target's node is removed once the copy has replaced it.
        properties.SetChunksToDelete(existing->GetChunks());
    } catch (const Common::Error& error) {
        // Only NotFound is swallowed; any other failure of the probe leaves CopyToTarget
        // unchanged.
        if (error.Code() != Common::FileErrorCode::NotFound) throw;
    }
    RequestPutNoBody put(GetConnectionContext().get(), target_path);
    put.SetHeader("X-Copy-From", PercentEncode(GetObjectPath()));
    // The target starts with fresh metadata, so only what WriteMetadata puts from properties is
    // kept, including the chunks to delete.
    put.SetHeader("X-Fresh-Metadata", "True");
    put.SetHeader("Expect", "");
    WriteMetadata(properties, put);
    PerformAndCheck(put, Common::MakeErrorLocation(kSource, "CopyToTarget", 81));
    // The new object's tag is read from the PUT's response through the traits.
    etag = GetConnectionContext()->traits->GetETag(put);
}

void File::PrepareCreateRequest(Request& request) {
    // Non-exclusive creates carry no condition and may replace an existing object.
    if (IsExclusiveCreate()) request.SetHeader("If-None-Match", "*");
}

}  // namespace Swift
}  // namespace Storage
}  // namespace Network
