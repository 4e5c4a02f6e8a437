#ifndef CORE_NETWORK_STORAGE_COMMON_REST_FILE_PROPERTIES_H
#define CORE_NETWORK_STORAGE_COMMON_REST_FILE_PROPERTIES_H

#include <cstdint>
#include <memory>
#include <string>

namespace Network {
namespace Storage {

class BlobProperties;
class Request;

// The metadata keys of a stored file, each sent as the protocol's metadata
// prefix followed by the key.
namespace MetadataKey {
constexpr char kChunks[] = "korvanechunks";
constexpr char kChunksToDelete[] = "korvanechunkstodelete";
constexpr char kCopyTo[] = "korvanecopyto";
constexpr char kCopyFrom[] = "korvanecopyfrom";
constexpr char kOperationId[] = "korvaneoperationid";
constexpr char kChunkSize[] = "korvanechunksize";
constexpr char kSize[] = "korvanesize";
constexpr char kPhysicalSize[] = "korvanephysicalsize";
constexpr char kToDelete[] = "korvanetodelete";
constexpr char kNode[] = "korvanenode";
constexpr char kHidden[] = "korvanehidden";
}  // namespace MetadataKey

// The metadata of one stored file. No lock of its own: the storage file
// guards it with its properties mutex. Held by std::shared_ptr.
class FileProperties {
public:
    // An empty record for an object about to be made.
    explicit FileProperties(std::uint32_t chunk_size = 0);
    // The record of a HEAD of the main object. Throws 0x2820003 when the
    // object names chunks but a size key is missing.
    explicit FileProperties(const BlobProperties& properties);

    const std::string& GetChunks() const { return chunks_; }
    const std::string& GetChunksToDelete() const { return chunks_to_delete_; }
    const std::string& GetETag() const { return etag_; }
    const std::string& GetCopyTo() const { return copy_to_; }
    const std::string& GetCopyFrom() const { return copy_from_; }
    const std::string& GetOperationId() const { return operation_id_; }
    std::uint64_t GetSize() const { return size_; }
    std::uint64_t GetPhysicalSize() const { return physical_size_; }
    std::uint64_t GetMainLength() const { return main_length_; }
    std::uint32_t GetChunkSize() const { return chunk_size_; }
    bool GetToDelete() const { return to_delete_; }

    void SetChunks(std::string node) { chunks_ = std::move(node); }
    void SetChunksToDelete(std::string node) { chunks_to_delete_ = std::move(node); }
    void SetETag(std::string etag) { etag_ = std::move(etag); }
    void SetCopyTo(std::string path) { copy_to_ = std::move(path); }
    void SetCopyFrom(std::string path) { copy_from_ = std::move(path); }
    void SetOperationId(std::string id) { operation_id_ = std::move(id); }
    void SetSizes(std::uint64_t size, std::uint64_t physical_size) {
        size_ = size;
        physical_size_ = physical_size;
    }
    void SetMainLength(std::uint64_t length) { main_length_ = length; }
    void SetChunkSize(std::uint32_t chunk_size) { chunk_size_ = chunk_size; }
    void SetToDelete() { to_delete_ = true; }

private:
    std::string chunks_;
    std::string chunks_to_delete_;
    std::string etag_;
    std::string copy_to_;
    std::string copy_from_;
    std::string operation_id_;
    std::uint64_t size_ = 0;
    std::uint64_t physical_size_ = 0;
    std::uint64_t main_length_ = 0;
    std::uint32_t chunk_size_ = 0;
    bool to_delete_ = false;
};

// An empty record with the given chunk size.
std::shared_ptr<FileProperties> NewFileProperties(std::uint32_t chunk_size);

// Sets the metadata headers of the record on the request, in the order:
// chunks, chunks to delete, copy to, copy from, operation id (each only
// when not empty), chunk size, size, physical size (always), to delete
// (when set).
void WriteMetadata(const FileProperties& properties, Request& request);

// Readers of a HEAD answer; header names compare without regard to case.
std::string ReadMetadataText(const BlobProperties& properties, const char* key);
bool ReadMetadata(const BlobProperties& properties, const char* key, std::uint64_t* value);
std::string ReadETag(const BlobProperties& properties);
std::uint64_t ReadContentLength(const BlobProperties& properties);
std::uint64_t ReadLastModified(const BlobProperties& properties);
std::uint32_t ReadChunkSize(const BlobProperties& properties);
bool ReadToDelete(const BlobProperties& properties);
std::uint64_t ReadSize(const BlobProperties& properties);
std::uint64_t ReadPhysicalSize(const BlobProperties& properties);
// The key's value; without it, 0x2820003 when the object names chunks, else
// the object's Content-Length.
std::uint64_t GetFileSize(const BlobProperties& properties, const char* key);

}  // namespace Storage
}  // namespace Network

#endif
