/*
 * Converts between a stored object's response headers (BlobProperties) and FileProperties, the
 * file's layout record. When reading, each field comes from a metadata header (metadata prefix +
 * key) or a standard header (ETag, Content-Length); an absent value becomes empty or 0.
 * WriteMetadata puts the fields back as metadata headers on a request. Size and physical size fall
 * back to Content-Length only for objects that carry no chunk list.
 */
#include "core/network/storage/common/rest/file_properties.h"

#include <limits>

#include "core/common/message_catalogue.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/content_error.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/file_properties";

// The value of a header, looked up by its lower-cased name; null when
// absent.
const std::string* Header(const BlobProperties& properties, const std::string& name) {
    const HeaderMap& headers = properties.GetHeaders();
    // The map is searched with the lower-cased name, so it must hold lower-cased keys whatever
    // case the caller passes.
    const auto found = headers.find(ToLower(name));
    return found != headers.end() ? &found->second : nullptr;
}

const std::string* MetadataHeader(const BlobProperties& properties, const char* key) {
    return Header(properties, properties.GetMetadataPrefix() + key);
}

}  // namespace

FileProperties::FileProperties(std::uint32_t chunk_size) : chunk_size_(chunk_size) {}

// ReadSize and ReadPhysicalSize can throw MandatoryMetadataAbsent; when they do, no FileProperties
// is built.
FileProperties::FileProperties(const BlobProperties& properties)
    : chunks_(ReadMetadataText(properties, MetadataKey::kChunks)),
      chunks_to_delete_(ReadMetadataText(properties, MetadataKey::kChunksToDelete)),
      etag_(ReadETag(properties)),
      size_(ReadSize(properties)),
      physical_size_(ReadPhysicalSize(properties)),
      main_length_(ReadContentLength(properties)),
      chunk_size_(ReadChunkSize(properties)),
      to_delete_(ReadToDelete(properties)) {}

std::shared_ptr<FileProperties> NewFileProperties(std::uint32_t chunk_size) {
    return std::make_shared<FileProperties>(chunk_size);
}

void WriteMetadata(const FileProperties& properties, Request& request) {
    // Empty text fields are left out, and ReadMetadataText answers empty for an absent key, so
    // empty and absent read back the same.
    const auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) SetMetadata(request, key, value);
    };
    text(MetadataKey::kChunks, properties.GetChunks());
    text(MetadataKey::kChunksToDelete, properties.GetChunksToDelete());
    text(MetadataKey::kCopyTo, PercentEncode(properties.GetCopyTo()));
    text(MetadataKey::kCopyFrom, PercentEncode(properties.GetCopyFrom()));
    text(MetadataKey::kOperationId, properties.GetOperationId());
    // The numbers are always written, 0 included, so a record this writes never reaches
    // GetFileSize's fallback or its throw.
    SetMetadata(request, MetadataKey::kChunkSize, std::to_string(properties.GetChunkSize()));
    SetMetadata(request, MetadataKey::kSize, std::to_string(properties.GetSize()));
    SetMetadata(request, MetadataKey::kPhysicalSize, std::to_string(properties.GetPhysicalSize()));
    // Written only when set, as "1". ReadToDelete takes any non-empty value as set and an absent
    // key as not set.
    if (properties.GetToDelete()) SetMetadata(request, MetadataKey::kToDelete, "1");
}

std::string ReadMetadataText(const BlobProperties& properties, const char* key) {
    const std::string* value = MetadataHeader(properties, key);
    return value != nullptr ? *value : std::string();
}

bool ReadMetadata(const BlobProperties& properties, const char* key, std::uint64_t* value) {
    const std::string* text = MetadataHeader(properties, key);
    if (text == nullptr) return false;
    *value = ParseDecimal(*text);
    return true;
}

std::string ReadETag(const BlobProperties& properties) {
    const std::string* value = Header(properties, "ETag");
    return value != nullptr ? *value : std::string();
}

std::uint64_t ReadContentLength(const BlobProperties& properties) {
    const std::string* value = Header(properties, "Content-Length");
    return value != nullptr ? ParseDecimal(*value) : 0;
}

std::uint64_t ReadLastModified(const BlobProperties& properties) {
    const std::string* value = Header(properties, "Last-Modified");
    // The RFC 1123 date text is widened from Latin-1 before it is parsed into milliseconds; an
    // absent header gives 0.
    return value != nullptr ? ParseRfc1123TimeMs(WidenLatin1(*value)) : 0;
}

std::uint32_t ReadChunkSize(const BlobProperties& properties) {
    std::uint64_t value = 0;
    // Both an absent key and a value above 32 bits give 0. Example: "4194304" gives 4194304, while
    // "4294967296" (2^32) gives 0.
    if (!ReadMetadata(properties, MetadataKey::kChunkSize, &value)) return 0;
    // A chunk size is a power of two of 32 bits; anything larger is no
    // layout this system writes.
    return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0;
}

bool ReadToDelete(const BlobProperties& properties) {
    return !ReadMetadataText(properties, MetadataKey::kToDelete).empty();
}

std::uint64_t ReadSize(const BlobProperties& properties) { return GetFileSize(properties, MetadataKey::kSize); }

std::uint64_t ReadPhysicalSize(const BlobProperties& properties) {
    return GetFileSize(properties, MetadataKey::kPhysicalSize);
}

// The explicit key is taken first. Failing that, a non-empty chunk list means the data spans chunk
// objects whose total Content-Length cannot show, so the call throws. Failing both, the object is
// entirely the main object: a plain 1000-byte object with no metadata reads as size 1000 and
// physical size 1000.
std::uint64_t GetFileSize(const BlobProperties& properties, const char* key) {
    std::uint64_t value = 0;
    if (ReadMetadata(properties, key, &value)) return value;
    if (!ReadMetadataText(properties, MetadataKey::kChunks).empty()) {
        MakeContentError(Common::StorageErrorCode::MandatoryMetadataAbsent,
                         Common::GetMessageText(Common::MessageKey::MandatoryMetadataAbsent), key,
                         Common::MakeErrorLocation(kSource, "GetFileSize", 61))
            .Throw();
    }
    return ReadContentLength(properties);
}

}  // namespace Storage
}  // namespace Network
