// The metadata headers of a stored file: the input is the answer to its
// HEAD (header lines, an empty line, a body that a HEAD never has), read
// into the file's properties and through every reader of a HEAD answer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Network::Storage;
    auto context = FuzzSupport::MakeContext(std::make_shared<FuzzSupport::ScriptedClient>(
        std::vector<FuzzSupport::Answer>{FuzzSupport::ParseAnswer(data, size)}));
    try {
        const BlobProperties properties = GetBlobProperties(context, "c/dir/file");
        const char* const kKeys[] = {MetadataKey::kChunks,      MetadataKey::kChunksToDelete, MetadataKey::kCopyTo,
                                     MetadataKey::kCopyFrom,    MetadataKey::kOperationId,    MetadataKey::kChunkSize,
                                     MetadataKey::kSize,        MetadataKey::kPhysicalSize,   MetadataKey::kToDelete,
                                     MetadataKey::kNode,        MetadataKey::kHidden};
        for (const char* key : kKeys) {
            (void)ReadMetadataText(properties, key);
            std::uint64_t value = 0;
            (void)ReadMetadata(properties, key, &value);
        }
        (void)ReadETag(properties);
        (void)ReadContentLength(properties);
        (void)ReadLastModified(properties);
        (void)ReadChunkSize(properties);
        (void)ReadToDelete(properties);
        (void)ReadSize(properties);
        (void)ReadPhysicalSize(properties);
        try {
            (void)GetFileSize(properties, MetadataKey::kSize);
        } catch (const Common::Error&) {
        }
        const FileProperties file(properties);
        (void)file.GetSize();
        (void)file.GetMainLength();
        (void)file.GetChunkSize();
    } catch (const Common::Error& error) {
        (void)Common::ErrorToString(error);
    }
    return 0;
}
