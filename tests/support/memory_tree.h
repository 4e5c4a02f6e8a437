#ifndef TESTS_SUPPORT_MEMORY_TREE_H
#define TESTS_SUPPORT_MEMORY_TREE_H

// A directory tree in memory behind the file and directory interfaces, so
// that what works on those interfaces can be driven without storage.
//
// Files keep what was written apart from what was flushed: a file answers
// its written size, a listing the flushed one. A missing name answers
// 0x40011; lookups of a chosen path can answer any other error. An empty
// directory's iterator starts at 0x40002. Like a stored file, a file answers
// 0x4000e to "SAMI" and "WPAD"; it records "SDAT" ranges and answers "ALCI"
// with a configured map. Calls can be made to fail, and held at a gate.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/include/file/dir.h"

namespace ZovTesting {

// The calls that can be made to fail or be held.
enum class Call {
    Read,
    Write,
    Flush,
    Truncate,
    Seek,
    SeekEnd,
    GetSize,
    Lock,
    LockShared,
    Unlock,
    FileIoctl,
    Open,
    Create,
    OpenDir,
    GetIterator,
    Next,
    Remove,
    Rename,
    CreateDir,
    RemoveDir,
    Release,  // a file object's destruction: can be held, never fails
};

// Holds calls until it is opened. Every wait is bounded.
class Gate {
public:
    // Called by the held call: counts the arrival and waits for the opening.
    void Pass();
    void Open();
    // True once count calls have arrived (within the bound).
    bool WaitForArrivals(int count, std::chrono::milliseconds bound = std::chrono::seconds(10));
    int arrivals() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    bool open_ = false;
};

struct AllocationAnswer {
    std::uint64_t granularity = 0;
    std::uint64_t unit = 0;
    std::vector<std::uint64_t> entries;
    std::int64_t offset_out = 0;
};

class MemoryTree : public std::enable_shared_from_this<MemoryTree> {
public:
    struct Node;

    static std::shared_ptr<MemoryTree> Create();

    // A new directory object for the root.
    std::unique_ptr<rio_dir> OpenRoot();

    // Set-up and inspection; paths are '/'-separated from the root. Missing
    // parents are made.
    void AddFile(const std::u16string& path, const std::string& data);
    void AddDirectory(const std::u16string& path);
    void AddEntry(const std::u16string& path, std::uint32_t type);
    bool Exists(const std::u16string& path) const;
    std::string Data(const std::u16string& path) const;
    std::uint64_t FlushedSize(const std::u16string& path) const;
    int FlushCount(const std::u16string& path) const;
    std::vector<std::pair<std::int64_t, std::int64_t>> SparseRanges(const std::u16string& path) const;
    // How many files are open now.
    int OpenFiles() const;
    // The lock_ranges flag of the last file open or creation.
    bool LastLockRanges() const;

    // Lookups of this path (opens, iterators by name, directory opens) answer
    // the code; 0 ends that.
    void FailLookup(const std::u16string& path, Common::ErrorCode code);
    // The next `times` calls of this kind fail with the code, once `skip`
    // more of them have passed.
    void FailNext(Call call, Common::ErrorCode code, int times = 1, int skip = 0);
    // Writes beyond this many bytes per call are short (a full disk).
    void LimitWrites(std::uint64_t bytes_per_call);
    // Calls of this kind wait at the gate until it is opened.
    std::shared_ptr<Gate> Hold(Call call);
    void SetAllocationAnswer(AllocationAnswer answer);
    // Open files of this path answer this size, whatever they hold.
    void ReportSize(const std::u16string& path, std::uint64_t size);

    // For the objects of the tree.
    Common::Error Enter(Call call);
    std::mutex& mutex() const { return mutex_; }
    std::shared_ptr<Node> Find(const std::shared_ptr<Node>& from, const std::u16string& path,
                               Common::Error* error) const;
    std::shared_ptr<Node> root() const { return root_; }
    std::uint64_t write_limit() const { return write_limit_; }
    AllocationAnswer allocation_answer() const { return allocation_; }
    std::uint64_t NextInode() { return ++last_inode_; }
    void FileOpened(int delta) { open_files_ += delta; }
    void RecordLockRanges(bool lock_ranges);
    static std::u16string PathOf(const Node& node);

private:
    MemoryTree();
    std::shared_ptr<Node> Make(const std::u16string& path, std::uint32_t type);

    mutable std::mutex mutex_;
    std::shared_ptr<Node> root_;
    std::map<std::u16string, Common::ErrorCode> failing_lookups_;
    struct Failing {
        Common::ErrorCode code;
        int times;
        int skip;
    };
    std::map<Call, Failing> failing_calls_;
    std::map<Call, std::shared_ptr<Gate>> gates_;
    std::uint64_t write_limit_ = ~std::uint64_t{0};
    AllocationAnswer allocation_;
    std::uint64_t last_inode_ = 1;
    int open_files_ = 0;
    bool last_lock_ranges_ = false;
};

struct MemoryTree::Node {
    std::u16string name;
    std::uint32_t type = entry_regular;
    std::weak_ptr<Node> parent;
    std::map<std::u16string, std::shared_ptr<Node>> children;
    std::string data;
    std::uint64_t flushed_size = 0;
    int flushes = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_ms = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> sparse;
    std::optional<std::uint64_t> reported_size;
};

}  // namespace ZovTesting

#endif
