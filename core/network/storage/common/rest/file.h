#ifndef CORE_NETWORK_STORAGE_COMMON_REST_FILE_H
#define CORE_NETWORK_STORAGE_COMMON_REST_FILE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/recursive_mutex.h"
#include "core/common/semaphore.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/task_group.h"

namespace Network {
namespace Storage {

struct ConnectionContext;
class FileProperties;
class Request;
class ResponseReceiver;
class RestEnvironment;
class SequentialResponse;

// One stored file: a main object named by the object path, holding the
// first bytes and the metadata, and chunk objects under a node (see
// FileProperties). Reads the metadata on first need; reads by ranged GETs
// of the main and chunk objects, directly or through a read-ahead that
// keeps several GETs in flight. The protocol's steps are virtual. Every
// background task runs in the file's task group, which the destructor stops
// and waits for first. Operations throw Common::Error.
class RestFile : public File {
public:
    // Nothing is read from the store here.
    RestFile(std::shared_ptr<RestEnvironment> environment, std::string container, const std::string& object_name,
             bool truncate, bool recover);
    ~RestFile() override;

    // File.
    void GetSize(std::uint64_t& size) override;
    // Lock levels stay in the objects above the file.
    void Lock(LockLevel, LockLevel) override {}
    void Unlock(LockLevel) override {}
    void RefreshLock(LockLevel) override {}
    void AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) override;
    void Read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
              bool no_read_ahead) override;
    void Append(const std::uint8_t* data, std::uint64_t length) override;
    void Flush() override;
    void ApplySparse(const SparseRanges&) override {}
    void GetAllocInfo(std::uint64_t offset, std::uint64_t& granularity, std::uint64_t& unit,
                      std::vector<std::uint64_t>& entries) override;
    void GetSwapContentContext(std::vector<std::uint8_t>& context) override;
    void SwapContent(const std::vector<std::uint8_t>& context) override;

    // The protocol's steps.
    // Makes a PUT a server-side copy of source_path; with a non-empty etag
    // the copy is made only while the source still bears that entity tag
    // (else the store answers 412 and changes nothing).
    virtual void AddCopySource(Request& request, const std::string& source_path, const std::string& etag) = 0;
    virtual void PrepareCreateRequest(Request& request) = 0;
    virtual void PrepareWriteRequest(Request& request) = 0;
    // Deletes every object of a chunk node.
    virtual void RemoveFolder(const std::string& container, const std::string& prefix) = 0;
    // The container to use as base folder of a new node.
    virtual std::string GetContainer() { return std::string(); }
    // Server-side copy of the main object to target_path with properties as
    // its whole metadata; etag receives the copy's entity tag.
    virtual void CopyToTarget(FileProperties& properties, const std::string& target_path, bool overwrite,
                              std::string& etag) = 0;

    const std::string& GetObjectPath() const { return object_path_; }
    const std::string& GetContainerName() const { return container_; }
    const std::shared_ptr<RestEnvironment>& GetEnvironment() const { return environment_; }
    std::shared_ptr<ConnectionContext> GetConnectionContext() const;

    // The metadata, read once (a HEAD of the main object) while the file
    // holds none; with recovery, obsolete chunks are removed and a file
    // marked for deletion is removed (then 0x40011). ReadProperties needs
    // the properties mutex held; ReadPropertiesLocked takes it.
    void ReadProperties();
    void ReadPropertiesLocked();
    // Reads them without the mutex and answers them (for a private file
    // object).
    std::shared_ptr<FileProperties> LoadProperties();
    std::shared_ptr<FileProperties> GetProperties() const;
    bool IsMissing() const { return missing_; }

    // Makes the file one that is being created exclusively; called before
    // anything is sent. Its first preparation for appending then makes the
    // main object only where there is none (the create condition that
    // PrepareCreateRequest adds), and a main object found there, or one the
    // store's condition finds, fails it with 0x40013: that object is another
    // writer's and is neither emptied nor replaced. Once the file has made
    // its main object, it is an ordinary file.
    void SetExclusiveCreate();
    // Read while the properties mutex is held (PrepareCreateRequest is).
    bool IsExclusiveCreate() const { return exclusive_create_; }

    // Layout.
    // FileChunkSize rounded up to a power of two; 4 MiB when not set.
    std::uint32_t GetConfiguredChunkSize() const;
    // The chunk size for a file of this size that has none yet: the
    // configured one, or the power of two that holds the size when that is
    // larger, at most 2^31 (the largest a 32-bit chunk size holds).
    std::uint32_t ChooseChunkSize(std::uint64_t size) const;
    std::string GetChunkName(std::uint64_t offset) const;
    // Which object holds [offset, offset + length): its name, the offset in
    // it and how many bytes of the range it holds (0 at or past the size).
    void GetChunkAttributesToRead(std::uint64_t offset, std::uint64_t length, std::string& object,
                                  std::uint64_t& first, std::uint64_t& count);
    // Which object a chunk write at offset fills; makes the node on the
    // first write above offset 0.
    void GetChunkAttributesToWrite(std::uint64_t offset, std::uint64_t length, std::string& object,
                                   std::uint64_t& first, std::uint64_t& count);
    // Deletes every chunk object of a node; a missing node is no error.
    void DeleteNode(const std::string& node);
    // The folder that holds the main object exists, else 0x40011.
    void EnsureBaseFolderExists();

    // A new storage file object for another path ("container/object") of
    // the same store, for this file's own use: not wrapped, nothing read.
    std::shared_ptr<RestFile> OpenAuxiliaryFile(const std::string& path, bool recover);

    // Moves the file to target_object of target_container by a server-side
    // copy of the main object carrying the metadata (the chunk objects stay
    // where they are and now belong to the target), then deletes the
    // source. An existing target's chunks are removed. The object keeps its
    // old path and answers as a file whose main object is gone.
    void Rename(const std::string& target_container, const std::string& target_object);

    // Deletes the file's objects: the chunks (after the main object is
    // marked for deletion), then the main object.
    void Remove();

    // Before the last holder lets go: stops the periodic size commit and
    // the read-ahead, waits for every queued and running upload, stops the
    // task group, and traces appended bytes that were never flushed (they
    // are lost). Later calls do nothing.
    void AbortIncompleteOperations();

    // The append road. Appends are made one at a time (the caller
    // serialises them); uploads and the periodic size commit run in the
    // task group.
    // Prepares the file for appending on first use: creates a missing main
    // object, empties an existing one opened with truncate, and starts the
    // current buffer at the last object boundary at or below the committed
    // size. Throws a stored write error. For an exclusive create, a main
    // object that is there fails it with 0x40013 (SetExclusiveCreate).
    void EnsureAppendStream();

    void CancelReadAhead();
    // What a read makes of an object the store answers 404 for.
    enum class MissingObject {
        kReadsAsZeros,  // a chunk that is not there reads as zeros
        kEndsTheRead,   // nothing is received; the read stops short
    };
    // One ranged GET into the receiver; false when the object is missing
    // and that ends the read.
    bool ReadFromChunk(const std::string& object, std::uint64_t first, std::uint64_t count,
                       const std::shared_ptr<ResponseReceiver>& receiver,
                       MissingObject missing = MissingObject::kReadsAsZeros);

    // One object's worth of appended bytes: data at offset of the file.
    struct ChunkBuffer {
        std::vector<std::uint8_t> data;
        std::uint64_t offset = 0;
    };

protected:
    Common::RecursiveMutex& properties_mutex() { return properties_mutex_; }
    TaskGroup& task_group() { return task_group_; }

private:
    std::uint32_t ChunkSize();
    void ReadRange(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                   bool no_read_ahead);
    void ReadDirect(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                    MissingObject missing = MissingObject::kReadsAsZeros);
    bool ReadFromReadAhead(std::uint64_t& offset, std::uint8_t*& buffer, std::uint64_t& length,
                           std::uint64_t& read);
    std::shared_ptr<SequentialResponse> StartChunkRead(std::uint64_t offset, std::uint64_t length);
    void DeleteObsoleteChunks(std::string node);
    // True only when a HEAD of the main object answered that it is missing.
    bool MainObjectIsGone();
    // After a failed rename was undone: deletes the node the overwritten
    // target owned, which nothing names any more, unless it is kept (the
    // source's own); failures are dropped.
    void DeleteOrphanedNode(const std::string& node, const std::string& kept);
    // Replaces the metadata of the object at path with the record's whole
    // key set by a server-side copy onto itself (the data is not sent);
    // the record takes the new entity tag. The copy is conditional on the
    // record's tag: 0x40026 when another writer has replaced the object.
    void WriteMetadataBySelfCopy(const std::string& path, FileProperties& properties, const char* function,
                                 std::uint32_t line);
    std::string MakeNode();

    // Append road.
    bool CreateEmptyFile();
    void ResetContent();
    // The first buffer (properties mutex held): room is how much it takes,
    // read_back how many bytes of the partial last object it must start
    // with.
    std::shared_ptr<ChunkBuffer> CreateAppendStream(std::uint64_t& room, std::uint64_t& read_back);
    void QueueFullChunk();
    void UploadChunkTask(const std::shared_ptr<ChunkBuffer>& buffer);
    void WriteChunk(std::uint64_t offset, const std::uint8_t* data, std::uint64_t length);
    void FlushPartialChunk();
    void UpdateSizes(std::uint64_t size, std::uint64_t physical_size);
    // The common tail of every metadata write (properties mutex held); the
    // stored object's new entity tag becomes the one the file holds. A
    // refused copy condition is 0x40026 and commits nothing.
    void ProcessRequestWithActualSize(std::uint64_t size, std::uint64_t physical_size,
                                      const std::shared_ptr<FileProperties>& properties, Request& request);
    void SchedulePeriodicSizeUpdate(std::int64_t delay_ms);
    void PeriodicSizeUpdate();
    void StoreWriteError(const Common::Error& error);
    // The sections that need every upload permit (to see no upload in
    // flight) take them one at a time, so two of them at once could each
    // hold some and wait for ever: they take turns through a mutex of their
    // own. TryTakeAllPermits gives up at once instead of waiting.
    void TakeAllPermits();
    bool TryTakeAllPermits();
    void GiveAllPermits();

    std::shared_ptr<RestEnvironment> environment_;
    std::string container_;
    std::string object_path_;
    Common::RecursiveMutex buffer_pool_mutex_;
    Common::RecursiveMutex properties_mutex_;
    Common::RecursiveMutex append_mutex_;
    Common::RecursiveMutex read_ahead_mutex_;
    TaskGroup task_group_;
    Common::Semaphore upload_permits_;
    std::shared_ptr<FileProperties> properties_;  // guarded by properties_mutex_
    Common::RecursiveMutex all_permits_mutex_;  // held while every permit is taken
    std::deque<std::shared_ptr<SequentialResponse>> read_ahead_;  // guarded by read_ahead_mutex_
    std::shared_ptr<ChunkBuffer> current_;                  // guarded by append_mutex_
    std::vector<std::shared_ptr<ChunkBuffer>> buffer_pool_;  // guarded by buffer_pool_mutex_
    Common::Error write_error_;                              // guarded by append_mutex_
    std::uint64_t chunk_room_ = 0;                           // guarded by append_mutex_
    std::atomic<bool> stop_periodic_{false};
    bool aborted_ = false;  // guarded by append_mutex_
    std::uint64_t read_ahead_position_ = 0;
    std::uint64_t read_ahead_next_ = 0;
    std::uint64_t read_ahead_length_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t physical_size_ = 0;
    std::uint32_t chunk_size_ = 0;
    std::uint32_t max_parallel_writes_ = 0;
    bool missing_ = false;
    bool recover_;
    bool truncate_;
    bool exclusive_create_ = false;  // guarded by properties_mutex_ once the file is in use
};

namespace internal {
// For tests: called each time a section that takes every upload permit has
// taken one (null, the default, calls nothing).
using PermitTakenHook = void (*)();
void SetPermitTakenHookForTesting(PermitTakenHook hook);

// The steps of a file's first preparation for appending that the hook below
// is called at: before the main object's properties are read again, and
// before the request that makes a missing main object.
enum class AppendPreparationStep { kReadingProperties, kCreating };
// For tests: called at those steps with the file's object path, while the
// file's properties mutex is held (null, the default, calls nothing).
using AppendPreparationHook = void (*)(AppendPreparationStep step, const std::string& object_path);
void SetAppendPreparationHookForTesting(AppendPreparationHook hook);
}  // namespace internal

// "SdbmHash": the 64-bit sdbm hash of the bytes (h = b + h x 65599).
std::uint64_t SdbmHash(const std::string& text);

}  // namespace Storage
}  // namespace Network

#endif
