#include "core/network/storage/common/rest/file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/common/guid.h"
#include "core/common/number_text.h"
#include "core/common/trace.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/range_receiver.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/sequential_response.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {

namespace {

constexpr char kSource[] = "core/network/storage/common/rest/file";
constexpr std::uint32_t kDefaultChunkSize = 0x400000;  // 4 MiB
// How soon a periodic size commit that found the permits taken tries again.
constexpr std::int64_t kPermitRetryMs = 1000;
// The largest power of two of a 32-bit chunk size.
constexpr std::uint64_t kLargestChunkSize = std::uint64_t{1} << 31;

Common::ErrorLocation Site(const char* function, std::uint32_t line) {
    return Common::MakeErrorLocation(kSource, function, line);
}

[[noreturn]] void ThrowFileError(Common::ErrorCode code, const char* function, std::uint32_t line) {
    Common::MakeFileError(code, Site(function, line)).Throw();
}

// The error of a background task (a read-ahead GET, an upload) that ended
// by an exception that is not an error value.
Common::Error ErrorOfException(const char* function, std::uint32_t line) {
    try {
        throw;
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return Common::MakeFileError(Common::FileErrorCode::OutOfMemory, Site(function, line));
    } catch (...) {
        return Common::MakeFileError(Common::FileErrorCode::InvalidUsage, Site(function, line));
    }
}

// The 8-4-4-4-12 lower-case text of a GUID, as nodes are named.
bool IsNodeGuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string NewNodeGuid() {
    Common::Guid guid{};
    Common::GenerateGuid(&guid, 0);
    return ToLower(Common::FormatGuidString(guid));
}

std::uint64_t RoundUpToMultiple(std::uint64_t value, std::uint64_t unit) {
    const std::uint64_t rest = value % unit;
    if (rest == 0) return value;
    const std::uint64_t up = value + (unit - rest);
    return up < value ? ~std::uint64_t{0} - (~std::uint64_t{0} % unit) : up;
}

// Performs a write of the main object that may be conditional on the
// entity tag the file holds (a self-copy: If-Match). The store's 412 says
// the object is no longer the one this file object last read or wrote:
// another writer replaced it, and the write changed nothing. That is 0x40026,
// never retried: this file's sizes and node must not land on the other
// writer's data.
void PerformUnlessChanged(Request& request, Common::ErrorLocation location) {
    request.Perform();
    if (request.GetTransportError().Succeeded() && request.GetStatus() == 412) {
        Common::Error changed = Common::MakeFileError(Common::FileErrorCode::FileChanged,
                                                      Site("PerformUnlessChanged", 806));
        changed.AttachCause(MakeHttpError(request, location));
        changed.Throw();
    }
    request.ThrowIfError(location);
}

std::atomic<internal::PermitTakenHook> g_permit_taken{nullptr};
std::atomic<internal::AppendPreparationHook> g_append_preparation{nullptr};

void AppendPreparationReached(internal::AppendPreparationStep step, const std::string& object_path) {
    if (internal::AppendPreparationHook hook = g_append_preparation.load(std::memory_order_acquire)) {
        hook(step, object_path);
    }
}

}  // namespace

namespace internal {

void SetPermitTakenHookForTesting(PermitTakenHook hook) { g_permit_taken.store(hook, std::memory_order_release); }

void SetAppendPreparationHookForTesting(AppendPreparationHook hook) {
    g_append_preparation.store(hook, std::memory_order_release);
}

}  // namespace internal

std::uint64_t SdbmHash(const std::string& text) {
    std::uint64_t hash = 0;
    for (char c : text) hash = static_cast<unsigned char>(c) + hash * 65599;
    return hash;
}

RestFile::RestFile(std::shared_ptr<RestEnvironment> environment, std::string container,
                   const std::string& object_name, bool truncate, bool recover)
    : environment_(std::move(environment)),
      container_(std::move(container)),
      object_path_(JoinPath(container_, object_name)),
      task_group_(environment_->GetTaskManager()),
      upload_permits_(environment_->GetConnectionContext()->settings.max_parallel_writes),
      max_parallel_writes_(environment_->GetConnectionContext()->settings.max_parallel_writes),
      recover_(recover),
      truncate_(truncate) {
    std::fprintf(stderr, "SdbmHash('%s')=%llx\n", object_path_.c_str(),
                 static_cast<unsigned long long>(SdbmHash(object_path_)));
}

RestFile::~RestFile() { task_group_.StopAndWait(); }

std::shared_ptr<ConnectionContext> RestFile::GetConnectionContext() const {
    return environment_->GetConnectionContext();
}

std::shared_ptr<FileProperties> RestFile::GetProperties() const { return properties_; }

void RestFile::SetExclusiveCreate() {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    exclusive_create_ = true;
}

void RestFile::GetSize(std::uint64_t& size) {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    ReadProperties();
    size = size_;
}

void RestFile::ReadPropertiesLocked() {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    ReadProperties();
}

std::shared_ptr<FileProperties> RestFile::LoadProperties() {
    ReadProperties();
    return properties_;
}

void RestFile::ReadProperties() {
    if (properties_ != nullptr) return;
    std::shared_ptr<FileProperties> properties;
    try {
        properties = std::make_shared<FileProperties>(GetBlobProperties(GetConnectionContext(), object_path_));
    } catch (const Common::Error& error) {
        if (error.Code() == Common::FileErrorCode::NotFound) missing_ = true;
        throw;
    }
    missing_ = false;
    properties_ = properties;
    if (recover_) {
        if (!properties_->GetChunksToDelete().empty()) DeleteObsoleteChunks(properties_->GetChunksToDelete());
        if (properties_->GetToDelete()) {
            // A file marked for removal is gone for its callers whether or
            // not this finishes the removal: another removal may be running
            // (its own, or a recovery elsewhere) and take objects away under
            // this one. What is left is removed by the next open with
            // recovery.
            try {
                Remove();
            } catch (const Common::Error&) {
                properties_.reset();
            }
            ThrowFileError(Common::FileErrorCode::NotFound, "ReadProperties", 129);
        }
    }
    chunk_size_ = properties_->GetChunkSize();
    size_ = properties_->GetSize();
    physical_size_ = properties_->GetPhysicalSize();
}

void RestFile::DeleteObsoleteChunks(std::string node) {
    try {
        properties_->SetChunksToDelete(std::string());
        DeleteNode(node);
        // A stored "korvanechunkstodelete" hides the file from listings and
        // stat: once the node is gone, the key goes too.
        WriteMetadataBySelfCopy(object_path_, *properties_, "DeleteObsoleteChunks", 142);
    } catch (const Common::Error&) {
        // What is left is removed by the next open with recovery.
    }
}

void RestFile::WriteMetadataBySelfCopy(const std::string& path, FileProperties& properties, const char* function,
                                       std::uint32_t line) {
    RequestPutNoBody put(GetConnectionContext().get(), path);
    AddCopySource(put, path, properties.GetETag());
    // The whole key set replaces the stored one; without this the store
    // merges the old keys in.
    put.SetHeader("X-Fresh-Metadata", "True");
    WriteMetadata(properties, put);
    PerformUnlessChanged(put, Site(function, line));
    properties.SetETag(GetConnectionContext()->traits->GetETag(put));
}

std::shared_ptr<RestFile> RestFile::OpenAuxiliaryFile(const std::string& path, bool recover) {
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos) ThrowFileError(Common::FileErrorCode::NotFound, "OpenAuxiliaryFile", 985);
    return std::dynamic_pointer_cast<RestFile>(
        environment_->OpenFile(path.substr(0, slash), path.substr(slash + 1), false, recover));
}

void RestFile::Remove() {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    ReadProperties();
    const std::string node = properties_->GetChunks();
    properties_->SetToDelete();
    bool marked = false;
    if (!node.empty()) {
        // Marked first: a removal that fails once chunks are gone is finished
        // by the next open with recovery, instead of leaving a file whose
        // data reads as zeros.
        WriteMetadataBySelfCopy(object_path_, *properties_, "Remove", 905);
        marked = true;
        DeleteNode(node);
    }
    RequestDelete remove(GetConnectionContext().get(), object_path_);
    try {
        PerformAndCheck(remove, Site("Remove", 912));
    } catch (const Common::Error& error) {
        // Once marked, any lookup with recovery may finish the removal
        // first: the main object already gone is then this removal done.
        if (!marked || error.Code() != Common::FileErrorCode::NotFound) throw;
    }
    properties_.reset();
}

void RestFile::Rename(const std::string& target_container, const std::string& target_object) {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    Common::Guid guid{};
    Common::GenerateGuid(&guid, 0);
    ReadProperties();
    properties_->SetOperationId(Common::FormatGuidString(guid));
    auto target = std::make_shared<FileProperties>(*properties_);
    const std::string target_path = JoinPath(target_container, target_object);
    if (target_path == object_path_) return;
    properties_->SetCopyTo(target_path);
    target->SetCopyFrom(object_path_);

    std::string etag;
    CopyToTarget(*target, target_path, true, etag);
    target->SetETag(etag);

    RequestDelete remove(GetConnectionContext().get(), object_path_);
    try {
        PerformAndCheck(remove, Site("Rename", 948));
    } catch (const Common::Error& failure) {
        // Two main objects must never name one node: removing either would
        // destroy the other's data. When the source is still there, the
        // target's new main object goes (never the node) and the rename
        // fails; when it is gone, only the answer was lost: go on.
        if (!MainObjectIsGone()) {
            RequestDelete undo(GetConnectionContext().get(), target_path);
            undo.Perform();
            const std::uint64_t status = undo.GetStatus();
            if (undo.GetTransportError().Succeeded() && status >= 200 && status < 300) {
                DeleteOrphanedNode(target->GetChunksToDelete(), target->GetChunks());
            }
            properties_.reset();
            throw;
        }
    }
    properties_.reset();

    target->SetCopyFrom(std::string());
    target->SetOperationId(std::string());
    const std::string old_node = target->GetChunksToDelete();
    if (!old_node.empty()) {
        DeleteNode(old_node);
        target->SetChunksToDelete(std::string());
    }
    // The whole key set, fresh: a merging copy would keep the marks of the
    // copy step and the old node's "korvanechunkstodelete".
    WriteMetadataBySelfCopy(target_path, *target, "Rename", 964);
}

void RestFile::DeleteOrphanedNode(const std::string& node, const std::string& kept) {
    // The source's own node is never orphaned: it keeps its data.
    if (node.empty() || node == kept) return;
    try {
        DeleteNode(node);
    } catch (const Common::Error&) {
        // The rename's own failure is what its caller hears.
    }
}

bool RestFile::MainObjectIsGone() {
    try {
        RequestProperties(GetConnectionContext(), object_path_);
        return false;
    } catch (const Common::Error& error) {
        // Not knowing is not gone: nothing may be deleted on a guess.
        return error.Code() == Common::FileErrorCode::NotFound;
    }
}

std::uint32_t RestFile::GetConfiguredChunkSize() const {
    const std::uint32_t configured = GetConnectionContext()->settings.file_chunk_size;
    if (configured == 0) return kDefaultChunkSize;
    return static_cast<std::uint32_t>(std::min(NextPowerOfTwo(configured), kLargestChunkSize));
}

std::uint32_t RestFile::ChooseChunkSize(std::uint64_t size) const {
    const std::uint64_t holding = NextPowerOfTwo(size);  // 0 when none fits 64 bits
    if (holding == 0 || holding > kLargestChunkSize) return static_cast<std::uint32_t>(kLargestChunkSize);
    return std::max(GetConfiguredChunkSize(), static_cast<std::uint32_t>(holding));
}

std::string RestFile::GetChunkName(std::uint64_t offset) const {
    if (properties_ == nullptr || properties_->GetChunks().empty()) {
        ThrowFileError(Common::FileErrorCode::Corrupted, "GetChunkName", 509);
    }
    char digits[17];
    Common::FormatHex64(digits, offset, Common::kNulTerminated);
    return JoinPath(properties_->GetChunks(), digits);
}

void RestFile::GetChunkAttributesToRead(std::uint64_t offset, std::uint64_t length, std::string& object,
                                        std::uint64_t& first, std::uint64_t& count) {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    ReadProperties();
    count = 0;
    const std::uint64_t size = properties_->GetSize();
    if (offset >= size) return;
    const std::uint64_t end = length < size - offset ? offset + length : size;
    const std::uint64_t main_length = properties_->GetMainLength();
    if (offset < main_length) {
        object = object_path_;
        first = offset;
        count = std::min(end, main_length) - offset;
        return;
    }
    // Beyond the main object there is a layout only with a chunk size.
    const std::uint64_t chunk = properties_->GetChunkSize();
    if (chunk == 0) ThrowFileError(Common::FileErrorCode::Corrupted, "GetChunkAttributesToRead", 503);
    const std::uint64_t after_main = (main_length / chunk + 1) * chunk;
    const std::uint64_t start = offset >= after_main ? offset / chunk * chunk : main_length;
    object = GetChunkName(start);
    first = offset - start;
    count = std::min((offset / chunk + 1) * chunk, end) - offset;
}

void RestFile::GetChunkAttributesToWrite(std::uint64_t offset, std::uint64_t length, std::string& object,
                                         std::uint64_t& first, std::uint64_t& count) {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    ReadProperties();
    first = 0;
    const std::uint64_t chunk = properties_->GetChunkSize();
    const std::uint64_t main_length = properties_->GetMainLength();
    if (chunk == 0) ThrowFileError(Common::FileErrorCode::Corrupted, "GetChunkAttributesToWrite", 524);
    if (offset == 0) {
        if (main_length > chunk) ThrowFileError(Common::FileErrorCode::NotSupported, "GetChunkAttributesToWrite", 528);
        object = object_path_;
        count = std::min(chunk, length);
        return;
    }
    if (main_length > offset) ThrowFileError(Common::FileErrorCode::NotSupported, "GetChunkAttributesToWrite", 540);
    if (offset != main_length && offset % chunk != 0) {
        ThrowFileError(Common::FileErrorCode::NotSupported, "GetChunkAttributesToWrite", 546);
    }
    count = std::min(length, (offset / chunk + 1) * chunk - offset);
    if (properties_->GetChunks().empty()) properties_->SetChunks(MakeNode());
    object = GetChunkName(offset);
}

std::string RestFile::MakeNode() {
    const std::string guid = NewNodeGuid();
    std::string base = ToUtf8(environment_->GetBaseFolder());
    if (base.empty()) base = GetContainer();
    if (base.empty()) {
        environment_->CreateContainer(guid, true);
        return guid;
    }
    return JoinPath(base, guid);
}

void RestFile::DeleteNode(const std::string& node) {
    std::string container;
    std::string prefix;
    SplitFirstSegment(node, container, prefix);
    // Only a node of the form this system makes is removed: its objects lie
    // under "<guid>/", or it is a container named by a GUID. The node comes
    // from stored metadata, which any writer of the object can set, and
    // removing anything else could empty a container.
    const std::size_t slash = prefix.rfind('/');
    const std::string last = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    const bool own_container = prefix.empty() && IsNodeGuid(container);
    if (!own_container && !IsNodeGuid(last)) {
        Common::Trace(Site("DeleteNode", 1208), "Not a chunk node, left in place: '%s'", node.c_str());
        return;
    }
    try {
        RemoveFolder(container, own_container ? std::string() : prefix + "/");
    } catch (const Common::Error& error) {
        if (error.Code() != Common::FileErrorCode::NotFound) throw;
    }
}

void RestFile::EnsureBaseFolderExists() {
    const std::size_t slash = object_path_.rfind('/');
    if (slash == std::string::npos) return;
    std::string container;
    std::string folder;
    SplitFirstSegment(object_path_.substr(0, slash), container, folder);
    const bool exists = folder.empty() ? environment_->DoesContainerExist(container)
                                       : environment_->DoesFileExist(container, folder + "/");
    if (!exists) ThrowFileError(Common::FileErrorCode::NotFound, "EnsureBaseFolderExists", 1274);
}

void RestFile::AdviseSequentialRead(std::uint64_t offset, std::uint64_t length) {
    Common::RecursiveMutexLocker hold(read_ahead_mutex_);
    CancelReadAhead();
    if (GetConnectionContext()->settings.max_parallel_reads == 0) return;
    // Without a chunk size the window has no unit: such a file (written by
    // another client) is read from its main object alone.
    {
        Common::RecursiveMutexLocker properties(properties_mutex_);
        ReadProperties();
        if (chunk_size_ == 0) return;
    }
    read_ahead_position_ = offset;
    read_ahead_next_ = offset;
    read_ahead_length_ = length;
}

void RestFile::AbortIncompleteOperations() {
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        if (aborted_) return;
        aborted_ = true;
    }
    // The periodic commit first, alone: queued uploads still run and reach
    // the store (their permits come back as they end).
    stop_periodic_ = true;
    CancelReadAhead();
    TakeAllPermits();  // every upload has ended; no append may start another
    task_group_.StopAndWait();
    GiveAllPermits();
    Common::RecursiveMutexLocker hold(append_mutex_);
    if (current_ == nullptr) return;
    std::uint64_t committed;
    {
        Common::RecursiveMutexLocker properties(properties_mutex_);
        committed = size_;
    }
    if (current_->offset + current_->data.size() > committed) {
        Common::Trace(Site("AbortIncompleteOperations", 89), "There is unflushed data for file %s\n",
                      object_path_.c_str());
    }
    current_.reset();
}

void RestFile::CancelReadAhead() {
    Common::RecursiveMutexLocker hold(read_ahead_mutex_);
    read_ahead_length_ = 0;
    read_ahead_.clear();
}

void RestFile::Read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                    bool no_read_ahead) {
    read = 0;
    if (length == 0) return;
    std::uint64_t size;
    {
        Common::RecursiveMutexLocker hold(properties_mutex_);
        ReadProperties();
        size = size_;
    }
    bool appending;
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        appending = current_ != nullptr;
    }
    if (!appending || offset + length <= size) {
        if (size > offset) ReadRange(offset, buffer, std::min(length, size - offset), read, no_read_ahead);
        return;
    }
    // Beyond the committed size of a file being appended: once no upload is
    // in flight, the committed bytes come from the store and the current
    // buffer's from memory; uploaded bytes not yet committed read as
    // nothing.
    TakeAllPermits();
    GiveAllPermits();
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        Common::RecursiveMutexLocker properties(properties_mutex_);
        size = size_;
    }
    if (size > offset) ReadRange(offset, buffer, std::min(length, size - offset), read, no_read_ahead);
    if (read >= length) return;
    Common::RecursiveMutexLocker hold(append_mutex_);
    if (current_ == nullptr) return;
    const std::uint64_t position = offset + read;
    const std::uint64_t begin = current_->offset;
    const std::uint64_t end = begin + current_->data.size();
    if (position < begin || position >= end) return;
    const std::uint64_t count = std::min(offset + length, end) - position;
    std::memcpy(buffer + read, current_->data.data() + (position - begin), count);
    read += count;
}

std::uint32_t RestFile::ChunkSize() {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    return chunk_size_;
}

void RestFile::ReadRange(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                         bool no_read_ahead) {
    if (length == 0) return;
    const std::uint64_t chunk = ChunkSize();
    {
        Common::RecursiveMutexLocker hold(read_ahead_mutex_);
        // A large read switches the read-ahead on for one chunk's worth.
        if (chunk != 0 && length >= chunk / 8 && read_ahead_length_ == 0) AdviseSequentialRead(offset, chunk);
        if (!no_read_ahead && read_ahead_length_ != 0) {
            if (ReadFromReadAhead(offset, buffer, length, read)) return;
            CancelReadAhead();
        }
    }
    ReadDirect(offset, buffer, length, read);
}

void RestFile::ReadDirect(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length, std::uint64_t& read,
                          MissingObject missing) {
    auto receiver = std::make_shared<ResponseToExternalBufferReceiver>(buffer, length);
    while (length > 0) {
        std::string object;
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        GetChunkAttributesToRead(offset, length, object, first, count);
        // Nothing left: the file was made shorter meanwhile.
        if (count == 0) return;
        if (!ReadFromChunk(object, first, count, receiver, missing)) return;
        read += count;
        offset += count;
        length -= count;
    }
}

bool RestFile::ReadFromChunk(const std::string& object, std::uint64_t first, std::uint64_t count,
                             const std::shared_ptr<ResponseReceiver>& receiver, MissingObject missing) {
    auto range = std::make_shared<RangeReceiver>(receiver, first);
    RequestGet get(GetConnectionContext().get(), object, range);
    get.SetHeader("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + count - 1));
    const std::uint64_t before = receiver->Received();
    get.Perform();
    if (get.GetStatus() == ResponseReceiver::kNotFound) {
        if (missing == MissingObject::kEndsTheRead) return false;
        receiver->LeaveSpace(count);  // a missing chunk reads as zeros
    } else {
        get.ThrowIfError(Site("ReadFromChunk", 366));
        // Every later byte would shift with a short answer or one that
        // ignored the range.
        if (receiver->Received() - before != count) {
            ThrowFileError(Common::FileErrorCode::Corrupted, "ReadFromChunk", 368);
        }
    }
    receiver->FixContentLength();
    return true;
}

std::shared_ptr<SequentialResponse> RestFile::StartChunkRead(std::uint64_t offset, std::uint64_t length) {
    std::string object;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    GetChunkAttributesToRead(offset, length, object, first, count);
    auto response = std::make_shared<SequentialResponse>(count);
    task_group_.Submit(
        [this, object, first, count, response] {
            Common::Error outcome;
            try {
                ReadFromChunk(object, first, count, response);
            } catch (...) {
                outcome = ErrorOfException("StartChunkRead", 420);
            }
            response->Finish(outcome);
        },
        0);
    return response;
}

bool RestFile::ReadFromReadAhead(std::uint64_t& offset, std::uint8_t*& buffer, std::uint64_t& length,
                                 std::uint64_t& read) {
    if (read_ahead_length_ == 0 || offset != read_ahead_position_) return false;
    std::uint64_t chunk;
    std::uint64_t size;
    {
        Common::RecursiveMutexLocker hold(properties_mutex_);
        chunk = chunk_size_;
        size = size_;
    }
    const std::uint64_t window = read_ahead_position_ + std::min(read_ahead_length_, ~read_ahead_position_);
    const std::uint64_t end = std::min(size, RoundUpToMultiple(window, chunk));
    if (length == 0) return true;
    const std::uint64_t most_in_flight = GetConnectionContext()->settings.max_parallel_reads;
    for (;;) {
        while (read_ahead_next_ < end && read_ahead_.size() < most_in_flight) {
            std::shared_ptr<SequentialResponse> response = StartChunkRead(read_ahead_next_, end - read_ahead_next_);
            if (response->GetExpected() == 0) break;
            read_ahead_next_ += response->GetExpected();
            read_ahead_.push_back(std::move(response));
        }
        if (read_ahead_.empty()) return false;
        const std::shared_ptr<SequentialResponse> front = read_ahead_.front();
        const std::uint64_t before = front->FixContentLength();
        front->AppendBuffer(buffer, length);
        if (front->GetError().Failed()) {
            // The direct read fetches these bytes again and meets the
            // failure itself.
            read_ahead_.pop_front();
            return false;
        }
        const std::uint64_t taken = front->FixContentLength();
        const std::uint64_t delta = taken - before;
        read_ahead_position_ += delta;
        offset += delta;
        buffer += delta;
        length -= delta;
        read += delta;
        if (taken == front->GetExpected()) {
            read_ahead_.pop_front();
        } else if (length != 0) {
            // The response ended before its range: read the rest directly.
            read_ahead_.pop_front();
            return false;
        }
        if (length == 0) return true;
    }
}

void RestFile::StoreWriteError(const Common::Error& error) {
    Common::RecursiveMutexLocker hold(append_mutex_);
    if (write_error_.Succeeded()) write_error_ = error;
}

void RestFile::TakeAllPermits() {
    all_permits_mutex_.Lock();
    for (std::uint32_t i = 0; i < max_parallel_writes_; ++i) {
        upload_permits_.Wait();
        if (internal::PermitTakenHook hook = g_permit_taken.load(std::memory_order_acquire)) hook();
    }
}

bool RestFile::TryTakeAllPermits() {
    if (!all_permits_mutex_.TryLock()) return false;
    for (std::uint32_t i = 0; i < max_parallel_writes_; ++i) {
        if (!upload_permits_.Wait(0u)) {
            if (i != 0) upload_permits_.SignalMany(i);
            all_permits_mutex_.Unlock();
            return false;
        }
    }
    return true;
}

void RestFile::GiveAllPermits() {
    if (max_parallel_writes_ != 0) upload_permits_.SignalMany(max_parallel_writes_);
    all_permits_mutex_.Unlock();
}

void RestFile::ProcessRequestWithActualSize(std::uint64_t size, std::uint64_t physical_size,
                                            const std::shared_ptr<FileProperties>& properties, Request& request) {
    properties->SetSizes(size, physical_size);
    WriteMetadata(*properties, request);
    PerformUnlessChanged(request, Site("ProcessRequestWithActualSize", 801));
    properties->SetETag(GetConnectionContext()->traits->GetETag(request));
    // Committed only once stored: a size that never reached the store must
    // not make readers take bytes for committed.
    size_ = size;
    physical_size_ = physical_size;
    properties_ = properties;
}

void RestFile::EnsureAppendStream() {
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        if (write_error_.Failed()) write_error_.Throw();
        // Closed: nothing may be appended or uploaded any more.
        if (aborted_) ThrowFileError(Common::FileErrorCode::InvalidUsage, "EnsureAppendStream", 170);
        if (current_ != nullptr) return;
    }
    // The append mutex is never taken while the properties mutex is held
    // (uploads and flushes take them the other way round): the buffer is
    // made under the properties mutex and installed afterwards.
    std::shared_ptr<ChunkBuffer> buffer;
    std::uint64_t room = 0;
    std::uint64_t read_back = 0;
    {
        Common::RecursiveMutexLocker hold(properties_mutex_);
        AppendPreparationReached(internal::AppendPreparationStep::kReadingProperties, object_path_);
        try {
            ReadProperties();
        } catch (const Common::Error& error) {
            if (error.Code() != Common::FileErrorCode::NotFound) throw;
        }
        if (missing_) {
            if (!CreateEmptyFile()) {
                // The store refused to make the object (a create condition):
                // there is nothing to append to. An exclusive create's
                // condition refuses because the object exists.
                if (exclusive_create_) {
                    ThrowFileError(Common::FileErrorCode::AlreadyExists, "EnsureAppendStream", 174);
                }
                ThrowFileError(Common::FileErrorCode::CreateFailed, "EnsureAppendStream", 173);
            }
        } else if (exclusive_create_) {
            // Made by another writer since the name was looked up: it is
            // theirs, and it is never emptied.
            ThrowFileError(Common::FileErrorCode::AlreadyExists, "EnsureAppendStream", 175);
        } else if (truncate_) {
            ResetContent();
            truncate_ = false;
        }
        buffer = CreateAppendStream(room, read_back);
    }
    if (read_back != 0) {
        // The partial last object is read back and uploaded again, completed.
        // Its bytes are committed content: a missing object read as zeros
        // would be uploaded over them.
        buffer->data.resize(static_cast<std::size_t>(read_back));
        std::uint64_t read = 0;
        ReadDirect(buffer->offset, buffer->data.data(), read_back, read, MissingObject::kEndsTheRead);
        if (read != read_back) ThrowFileError(Common::FileErrorCode::Corrupted, "CreateAppendStream", 740);
    }
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        current_ = buffer;
        chunk_room_ = room;
    }
    const std::uint64_t period = GetConnectionContext()->settings.size_update_period_ms;
    if (period > 0) SchedulePeriodicSizeUpdate(static_cast<std::int64_t>(period));
}

bool RestFile::CreateEmptyFile() {
    EnsureBaseFolderExists();
    RequestPutNoBody put(GetConnectionContext().get(), object_path_);
    PrepareCreateRequest(put);
    const std::uint32_t chunk = GetConfiguredChunkSize();
    std::shared_ptr<FileProperties> properties = NewFileProperties(chunk);
    WriteMetadata(*properties, put);
    AppendPreparationReached(internal::AppendPreparationStep::kCreating, object_path_);
    put.Perform();
    const std::uint64_t status = put.GetStatus();
    if (put.GetTransportError().Succeeded() && (status == 200 || status == 201)) {
        properties->SetETag(GetConnectionContext()->traits->GetETag(put));
        properties_ = properties;
        chunk_size_ = chunk;
        size_ = 0;
        physical_size_ = 0;
        missing_ = false;
        truncate_ = false;
        // The object is this file's own now.
        exclusive_create_ = false;
        return true;
    }
    if (put.GetTransportError().Succeeded() && status == 412) return false;
    if (put.GetTransportError().Failed()) put.GetTransportError().Throw();
    MakeHttpError(put, Site("CreateEmptyFile", 215)).Throw();
}

void RestFile::ResetContent() {
    RequestPutNoBody put(GetConnectionContext().get(), object_path_);
    PrepareWriteRequest(put);
    std::string old;
    {
        Common::RecursiveMutexLocker hold(properties_mutex_);
        ReadProperties();
        if (size_ == 0) return;
        old = properties_->GetChunks();
        std::shared_ptr<FileProperties> emptied = std::make_shared<FileProperties>(*properties_);
        if (!old.empty()) {
            emptied->SetChunks(std::string());
            emptied->SetChunksToDelete(old);
        }
        emptied->SetMainLength(0);
        ProcessRequestWithActualSize(0, 0, emptied, put);
    }
    if (old.empty()) return;
    DeleteNode(old);
    Common::RecursiveMutexLocker hold(properties_mutex_);
    if (properties_->GetChunksToDelete() != old) return;
    // A stored "korvanechunkstodelete" would hide the file from listings
    // and make every description delete the node again: the metadata is
    // written once more without it.
    std::shared_ptr<FileProperties> cleared = std::make_shared<FileProperties>(*properties_);
    cleared->SetChunksToDelete(std::string());
    RequestPutNoBody rewrite(GetConnectionContext().get(), object_path_);
    PrepareWriteRequest(rewrite);
    ProcessRequestWithActualSize(0, 0, cleared, rewrite);
}

std::shared_ptr<RestFile::ChunkBuffer> RestFile::CreateAppendStream(std::uint64_t& room, std::uint64_t& read_back) {
    std::uint64_t chunk = chunk_size_;
    if (chunk == 0) {
        chunk = ChooseChunkSize(size_);
        chunk_size_ = static_cast<std::uint32_t>(chunk);
        properties_->SetChunkSize(chunk_size_);
    }
    auto buffer = std::make_shared<ChunkBuffer>();
    buffer->data.reserve(static_cast<std::size_t>(chunk));
    buffer->offset = size_;
    room = chunk;
    read_back = 0;
    const std::uint64_t rest = size_ % chunk;
    const std::uint64_t main_length = properties_->GetMainLength();
    if (main_length == size_ && main_length > chunk) {
        // Every byte sits in a main object larger than a chunk: the next
        // upload starts the chunk object at its end and ends on a boundary.
        room = chunk - rest;
    } else if (rest != 0) {
        buffer->offset = size_ - rest;
        read_back = rest;
    }
    return buffer;
}

void RestFile::Append(const std::uint8_t* data, std::uint64_t length) {
    EnsureAppendStream();
    while (length > 0) {
        bool full = false;
        {
            Common::RecursiveMutexLocker hold(append_mutex_);
            if (write_error_.Failed()) write_error_.Throw();
            std::vector<std::uint8_t>& held = current_->data;
            if (held.size() >= chunk_room_) {
                full = true;
            } else {
                const std::uint64_t n = std::min<std::uint64_t>(chunk_room_ - held.size(), length);
                held.insert(held.end(), data, data + n);
                data += n;
                length -= n;
            }
        }
        if (full) QueueFullChunk();
    }
}

void RestFile::QueueFullChunk() {
    const bool parallel = max_parallel_writes_ != 0;
    if (parallel) upload_permits_.Wait();
    bool queued = false;
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        if (current_->data.size() >= chunk_room_) {
            const std::uint64_t end = current_->offset + current_->data.size();
            if (parallel) {
                // The permit travels with the upload and comes back at its end.
                std::shared_ptr<ChunkBuffer> full = current_;
                task_group_.Submit([this, full] { UploadChunkTask(full); }, 0);
                queued = true;
                Common::RecursiveMutexLocker pool(buffer_pool_mutex_);
                if (!buffer_pool_.empty()) {
                    current_ = buffer_pool_.back();
                    buffer_pool_.pop_back();
                } else {
                    current_ = std::make_shared<ChunkBuffer>();
                    current_->data.reserve(chunk_size_);
                }
            } else {
                WriteChunk(current_->offset, current_->data.data(), current_->data.size());
            }
            current_->data.clear();
            current_->offset = end;
            chunk_room_ = chunk_size_;
        }
    }
    if (parallel && !queued) upload_permits_.Signal();
}

void RestFile::UploadChunkTask(const std::shared_ptr<ChunkBuffer>& buffer) {
    Common::Error failure;
    try {
        WriteChunk(buffer->offset, buffer->data.data(), buffer->data.size());
    } catch (...) {
        failure = ErrorOfException("UploadChunkTask", 830);
    }
    if (failure.Failed()) {
        Common::RecursiveMutexLocker hold(append_mutex_);
        write_error_ = failure;  // the latest upload failure wins
    }
    {
        Common::RecursiveMutexLocker pool(buffer_pool_mutex_);
        buffer_pool_.push_back(buffer);
    }
    upload_permits_.Signal();
}

void RestFile::WriteChunk(std::uint64_t offset, const std::uint8_t* data, std::uint64_t length) {
    const unsigned long long hash = SdbmHash(object_path_);
    const unsigned long long end = offset + length;
    std::fprintf(stderr, "%llx %llx\n", hash, end);
    try {
        std::string object;
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        GetChunkAttributesToWrite(offset, length, object, first, count);
        if (first != 0) ThrowFileError(Common::FileErrorCode::WriteFailed, "WriteChunk", 856);
        RequestPutFromExternalBuffer put(GetConnectionContext().get(), data, length, object);
        PrepareWriteRequest(put);
        if (object == object_path_) {
            // Writing the main object commits the bytes it holds.
            Common::RecursiveMutexLocker hold(properties_mutex_);
            auto written = std::make_shared<FileProperties>(*properties_);
            written->SetMainLength(length);
            ProcessRequestWithActualSize(length, length, written, put);
        } else {
            SetMetadata(put, MetadataKey::kNode, object_path_);
            PerformAndCheck(put, Site("WriteChunk", 873));
        }
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "%llx %llx %x\n", hash, end, static_cast<unsigned>(error.Code()));
        throw;
    } catch (...) {
        std::fprintf(stderr, "%llx %llx ?\n", hash, end);
        throw;
    }
}

void RestFile::Flush() {
    EnsureAppendStream();
    TakeAllPermits();
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        try {
            FlushPartialChunk();
        } catch (const Common::Error& error) {
            if (write_error_.Succeeded()) write_error_ = error;
        }
    }
    GiveAllPermits();
    Common::RecursiveMutexLocker hold(append_mutex_);
    if (write_error_.Failed()) write_error_.Throw();
}

void RestFile::FlushPartialChunk() {
    if (write_error_.Failed()) write_error_.Throw();
    const std::uint64_t end = current_->offset + current_->data.size();
    std::uint64_t committed;
    std::uint64_t committed_physical;
    {
        Common::RecursiveMutexLocker hold(properties_mutex_);
        committed = size_;
        committed_physical = physical_size_;
    }
    if (end <= committed) return;
    const std::uint64_t physical = end - committed + committed_physical;
    if (!current_->data.empty()) WriteChunk(current_->offset, current_->data.data(), current_->data.size());
    if (current_->data.size() >= chunk_room_) {
        // A full buffer is done with once written, as when it is queued:
        // kept, the next append would upload it again.
        current_->data.clear();
        current_->offset = end;
        chunk_room_ = chunk_size_;
    }
    UpdateSizes(end, physical);
}

void RestFile::UpdateSizes(std::uint64_t size, std::uint64_t physical_size) {
    Common::RecursiveMutexLocker hold(properties_mutex_);
    ReadProperties();
    if (size_ == size && physical_size_ == physical_size) return;
    // The new metadata rides on a copy of the main object onto itself; its
    // data is not sent again. The copy holds only while the object still
    // bears the tag this file holds: sizes and a node committed onto another
    // writer's object would map its bytes to chunks it never wrote.
    RequestPutNoBody put(GetConnectionContext().get(), object_path_);
    AddCopySource(put, object_path_, properties_->GetETag());
    ProcessRequestWithActualSize(size, physical_size, std::make_shared<FileProperties>(*properties_), put);
}

void RestFile::SchedulePeriodicSizeUpdate(std::int64_t delay_ms) {
    if (stop_periodic_) return;
    task_group_.Submit([this] { PeriodicSizeUpdate(); }, delay_ms);
}

void RestFile::PeriodicSizeUpdate() {
    if (stop_periodic_) return;
    const auto period = static_cast<std::int64_t>(GetConnectionContext()->settings.size_update_period_ms);
    // Never wait here for permits that a flush, a read or the abort holds:
    // try again a little later.
    if (!TryTakeAllPermits()) {
        SchedulePeriodicSizeUpdate(std::min<std::int64_t>(period, kPermitRetryMs));
        return;
    }
    bool again = false;
    {
        Common::RecursiveMutexLocker hold(append_mutex_);
        if (write_error_.Succeeded() && current_ != nullptr) {
            try {
                // Every byte before the current buffer is uploaded, since all
                // permits are held. Only a larger size is committed: the
                // buffer starts below the committed size after a partial
                // flush or when appending to an existing file.
                const std::uint64_t uploaded = current_->offset;
                std::uint64_t committed;
                std::uint64_t committed_physical;
                {
                    Common::RecursiveMutexLocker properties(properties_mutex_);
                    committed = size_;
                    committed_physical = physical_size_;
                }
                if (uploaded > committed) UpdateSizes(uploaded, uploaded - committed + committed_physical);
                again = true;
            } catch (const Common::Error& error) {
                if (write_error_.Succeeded()) write_error_ = error;
            }
        }
    }
    GiveAllPermits();
    if (again) SchedulePeriodicSizeUpdate(period);
}

void RestFile::GetAllocInfo(std::uint64_t, std::uint64_t&, std::uint64_t&, std::vector<std::uint64_t>&) {
    ThrowFileError(Common::FileErrorCode::NotSupported, "GetAllocInfo", 1251);
}

void RestFile::GetSwapContentContext(std::vector<std::uint8_t>&) {
    ThrowFileError(Common::FileErrorCode::NotSupported, "GetSwapContentContext", 889);
}

void RestFile::SwapContent(const std::vector<std::uint8_t>&) {
    ThrowFileError(Common::FileErrorCode::NotSupported, "SwapContent", 894);
}

}  // namespace Storage
}  // namespace Network
