/*
 * Keeps an in-memory tree of directory and file nodes behind the rio_dir, rio_file and iterator
 * interfaces, so tests can drive file code without a disk. MemoryTree owns the root and one mutex
 * that guards node contents and test settings. Directory, file and iterator objects hold shared
 * pointers to the tree and their nodes, so a removed node outlives its removal while it is still
 * open. Most operations first call MemoryTree::Enter, which can turn the call into a scripted
 * error or block it at a Gate until the test opens it. Tests fill the tree with AddFile and its
 * siblings, then read back data, flush counts, sparse ranges and lock-range flags.
 */
#include "tests/support/memory_tree.h"

#include <algorithm>
#include <cstring>

#include "core/network/storage/common/storage_ioctl.h"

namespace ZovTesting {

namespace {

// Source name stamped into every error location made here.
constexpr char kSource[] = "tests/support/memory_tree";

using Node = MemoryTree::Node;
using Hold = std::lock_guard<std::mutex>;

Common::Error FileError(Common::ErrorCode code, std::uint32_t line) {
    return Common::MakeFileError(code, Common::MakeErrorLocation(kSource, "MemoryTree", line));
}

Common::Error AnyError(Common::ErrorCode code, std::uint32_t line) {
    Common::MessageKey key;
    // Codes that have a file-error message key become file errors; any other code gets a plain
    // error with the same location.
    if (Common::FileErrorMessageKey(code, &key)) return FileError(code, line);
    return Common::Error(code, Common::MakeErrorLocation(kSource, "MemoryTree", line));
}

// Empty components are dropped, so "/a//b/" gives {"a", "b"}; a leading slash does not make
// Normalize start from the root.
std::vector<std::u16string> Split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t unit : path) {
        if (unit == u'/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(unit);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Example: {"a", "b"} gives "a/b"; no parts give the empty path that stands for the root.
std::u16string Join(const std::vector<std::u16string>& parts) {
    std::u16string path;
    for (const std::u16string& part : parts) {
        if (!path.empty()) path += u'/';
        path += part;
    }
    return path;
}

// The parts of the path relative to the node's own path, "." and ".."
// applied; false when ".." leaves the root.
bool Normalize(const std::u16string& base, const std::u16string& path,
               std::vector<std::u16string>* parts) {
    *parts = Split(base);
    // Example: base "a/b" with path "../c/./d" gives {"a", "c", "d"}; ".." at the root fails.
    for (const std::u16string& part : Split(path)) {
        if (part == u".") continue;
        if (part == u"..") {
            if (parts->empty()) return false;
            parts->pop_back();
            continue;
        }
        parts->push_back(part);
    }
    return true;
}

class MemoryFile final : public rio_file {
public:
    MemoryFile(std::shared_ptr<MemoryTree> tree, std::shared_ptr<Node> node)
        : tree_(std::move(tree)), node_(std::move(node)) {
        // Each open file counts once in OpenFiles until it is destroyed.
        Hold hold(tree_->mutex());
        tree_->FileOpened(1);
    }
    ~MemoryFile() override {
        // A scripted failure on Release is discarded, but a gate on Release still blocks
        // destruction until it opens.
        tree_->Enter(Call::Release);
        Hold hold(tree_->mutex());
        tree_->FileOpened(-1);
    }

    void Read(void* buffer, std::uint64_t size, std::uint64_t* done) override {
        *done = 0;
        // Nothing is read once the file has failed; a scripted error becomes the file's last error
        // with zero bytes done.
        if (failed() || Failing(Call::Read)) return;
        Hold hold(tree_->mutex());
        const std::string& data = node_->data;
        // Reads go by the stored data, not a reported size. Example: a 10-byte file read at
        // position 8 with size 5 yields 2 bytes.
        if (position_ >= data.size()) return;
        const std::uint64_t count = std::min<std::uint64_t>(size, data.size() - position_);
        std::memcpy(buffer, data.data() + position_, count);
        position_ += count;
        *done = count;
    }

    void Write(const void* buffer, std::uint64_t size, std::uint64_t* done) override {
        *done = 0;
        if (failed() || Failing(Call::Write)) return;
        Hold hold(tree_->mutex());
        // The tree's write limit makes short writes: each call stores at most that many bytes and
        // reports the count in done.
        const std::uint64_t count = std::min(size, tree_->write_limit());
        std::string& data = node_->data;
        // Writing past the end fills the gap with zeros: 3 bytes at position 20 of a 10-byte file
        // give 23 bytes, with bytes 10 through 19 zero.
        if (data.size() < position_ + count) data.resize(position_ + count, '\0');
        std::memcpy(&data[position_], buffer, count);
        position_ += count;
        *done = count;
    }

    void Flush() override {
        if (failed() || Failing(Call::Flush)) return;
        Hold hold(tree_->mutex());
        // Only Flush, AddFile and CreateIO set flushed_size, so listed sizes lag behind unflushed
        // writes.
        node_->flushed_size = node_->data.size();
        ++node_->flushes;
    }

    std::uint64_t Seek(std::int64_t offset) override {
        // Seek does not check failed(). Its scripted failure and a negative target both return 0
        // and leave the position unchanged.
        if (Failing(Call::Seek)) return 0;
        if (offset < 0) {
            last_error() = FileError(Common::FileErrorCode::SeekFailed, 120);
            return 0;
        }
        // Positions past the end are allowed; a later Write fills the gap.
        position_ = static_cast<std::uint64_t>(offset);
        return position_;
    }

    std::uint64_t SeekRelative(std::int64_t delta) override {
        // Passes through Seek's Enter, so failures scripted for Seek also hit relative seeks.
        return Seek(static_cast<std::int64_t>(position_) + delta);
    }

    std::uint64_t SeekEnd(std::int64_t offset) override {
        // One SeekEnd enters twice, as SeekEnd here and as Seek below, which matters when counting
        // skips and failures.
        if (Failing(Call::SeekEnd)) return 0;
        std::int64_t size;
        {
            Hold hold(tree_->mutex());
            size = static_cast<std::int64_t>(node_->data.size());
        }
        return Seek(size + offset);
    }

    std::uint64_t GetSize() override {
        if (Failing(Call::GetSize)) return 0;
        Hold hold(tree_->mutex());
        // A size set through ReportSize replaces the real length only here.
        return node_->reported_size.value_or(node_->data.size());
    }

    void Truncate(std::uint64_t size) override {
        if (failed() || Failing(Call::Truncate)) return;
        Hold hold(tree_->mutex());
        // Grows with zeros or shrinks; the position stays where it was.
        node_->data.resize(size, '\0');
    }

    void Lock(std::uint64_t, std::uint64_t, bool) override {
        if (failed()) return;
        // Nothing is locked; the three lock calls only go through Enter, so tests can fail or hold
        // them.
        Failing(Call::Lock);
    }

    void LockShared(std::uint64_t, std::uint64_t, bool) override {
        if (failed()) return;
        Failing(Call::LockShared);
    }

    void Unlock(std::uint64_t, std::uint64_t) override {
        if (failed()) return;
        Failing(Call::Unlock);
    }

    void IOCTL(ioctl_request* request) override {
        if (failed() || Failing(Call::FileIoctl)) return;
        if (request->tag == kIoctlSparseData) {
            auto* sparse = static_cast<Network::Storage::SparseDataRequest*>(request);
            Hold hold(tree_->mutex());
            // Ranges are kept as (offset, length) pairs in call order for SparseRanges.
            node_->sparse.emplace_back(sparse->offset, sparse->length);
            return;
        }
        if (request->tag == kIoctlAllocationInfo) {
            auto* info = static_cast<Network::Storage::AllocationInfoRequest*>(request);
            // Copies the tree's configured allocation answer into the request fields.
            const AllocationAnswer answer = tree_->allocation_answer();
            info->granularity = answer.granularity;
            info->unit = answer.unit;
            info->entries = answer.entries;
            info->offset = answer.offset_out;
            return;
        }
        rio_file::IOCTL(request);  // "SAMI", "WPAD" and the rest: not supported
    }

private:
    bool Failing(Call call) {
        // Enter's error becomes the file's last error, and the caller returns as if nothing was
        // done.
        Common::Error error = tree_->Enter(call);
        if (error.Succeeded()) return false;
        last_error() = error;
        return true;
    }

    std::shared_ptr<MemoryTree> tree_;
    std::shared_ptr<Node> node_;
    std::uint64_t position_ = 0;
};

class MemoryIterator final : public i_dir::iterator {
public:
    explicit MemoryIterator(std::shared_ptr<MemoryTree> tree, std::vector<std::shared_ptr<Node>> entries)
        : tree_(std::move(tree)), entries_(std::move(entries)) {
        // An empty listing starts at end of file, so Current is null at once.
        if (entries_.empty()) last_error() = FileError(Common::FileErrorCode::EndOfFile, 200);
    }

    void Next() override {
        if (failed()) return;
        Common::Error error = tree_->Enter(Call::Next);
        if (error.Failed()) {
            last_error() = error;
            return;
        }
        // The entry list is a snapshot taken at creation, but each entry's fields are read live.
        if (++index_ >= entries_.size()) last_error() = FileError(Common::FileErrorCode::EndOfFile, 210);
    }

    file_identifier* GetIdentifier() override {
        // Each call makes a new identifier that carries only the leaf name.
        return Current() ? new the_identifier(Current()->name.c_str(), nullptr, 0) : nullptr;
    }
    const char16_t* GetName() override { return Current() ? Current()->name.c_str() : nullptr; }
    std::uint64_t GetSize() override {
        if (!Current()) return 0;
        Hold hold(tree_->mutex());
        // Listings show the flushed size, not the current data length.
        return Current()->flushed_size;
    }
    std::uint32_t GetType() override { return Current() ? Current()->type : 0; }
    std::int64_t GetModificationTime() override { return Current() ? Current()->mtime_ms : 0; }
    std::uint64_t GetInode() override { return Current() ? Current()->inode : 0; }

private:
    Node* Current() {
        // Null after any error, end of listing included, so the getters then give null or 0.
        if (failed() || index_ >= entries_.size()) return nullptr;
        return entries_[index_].get();
    }

    std::shared_ptr<MemoryTree> tree_;
    std::vector<std::shared_ptr<Node>> entries_;
    std::size_t index_ = 0;
};

class MemoryDir final : public rio_dir {
public:
    MemoryDir(std::shared_ptr<MemoryTree> tree, std::shared_ptr<Node> node)
        : tree_(std::move(tree)), node_(std::move(node)) {}

    // Every open variant resolves a name, given directly, as an entry's leaf name or from an
    // identifier, and goes through OpenFile. All three access levels get the same MemoryFile.
    i_file* OpenI(const char16_t* name, bool ranges) override { return OpenFile(name, ranges); }
    i_file* OpenI(iterator* entry, bool ranges) override { return OpenFile(entry->GetName(), ranges); }
    i_file* OpenI(file_identifier* id, bool ranges) override { return OpenFile(NameOf(id), ranges); }
    ro_file* OpenO(const char16_t* name, bool ranges) override { return OpenFile(name, ranges); }
    ro_file* OpenO(iterator* entry, bool ranges) override { return OpenFile(entry->GetName(), ranges); }
    ro_file* OpenO(file_identifier* id, bool ranges) override { return OpenFile(NameOf(id), ranges); }
    rio_file* OpenIO(const char16_t* name, bool ranges) override { return OpenFile(name, ranges); }
    rio_file* OpenIO(iterator* entry, bool ranges) override { return OpenFile(entry->GetName(), ranges); }
    rio_file* OpenIO(file_identifier* id, bool ranges) override { return OpenFile(NameOf(id), ranges); }

    rio_file* CreateIO(const char16_t* name, bool lock_ranges, const access_rights*) override {
        if (!Entered(Call::Create)) return nullptr;
        // The lock-range flag is recorded before any lookup, so even a failed create sets
        // LastLockRanges.
        tree_->RecordLockRanges(lock_ranges);
        Common::Error error;
        std::shared_ptr<Node> node = tree_->Find(node_, name, &error);
        // Only NotFound lets creation go on; an error scripted with FailLookup goes back to the
        // caller.
        if (node == nullptr && error.Code() != Common::FileErrorCode::NotFound) {
            last_error() = error;
            return nullptr;
        }
        {
            Hold hold(tree_->mutex());
            if (node != nullptr) {
                if (node->type == entry_directory) {
                    last_error() = FileError(Common::FileErrorCode::CreateFailed, 300);
                    return nullptr;
                }
                // Creating over an existing file empties it but keeps its node and inode, so
                // handles already open see the truncation.
                node->data.clear();
                node->flushed_size = 0;
            } else {
                std::shared_ptr<Node> parent;
                std::u16string leaf;
                // The parent directory must already exist; no intermediate directories are made.
                if (!ParentOf(name, &parent, &leaf)) return nullptr;
                node = std::make_shared<Node>();
                node->name = leaf;
                node->parent = parent;
                node->inode = tree_->NextInode();
                // New nodes take the next inode; the modification time is not set here.
                parent->children[leaf] = node;
            }
        }
        auto* file = new MemoryFile(tree_, node);
        return file;
    }

    rio_dir* OpenDir(const char16_t* name) override {
        if (!Entered(Call::OpenDir)) return nullptr;
        Common::Error error;
        std::shared_ptr<Node> node = tree_->Find(node_, name, &error);
        if (node == nullptr) {
            last_error() = error;
            return nullptr;
        }
        if (node->type != entry_directory) {
            // A name that is a file is reported as NotFound.
            last_error() = FileError(Common::FileErrorCode::NotFound, 330);
            return nullptr;
        }
        return new MemoryDir(tree_, node);
    }
    rio_dir* OpenDir(iterator* entry) override { return OpenDir(entry->GetName()); }
    rio_dir* OpenDir(file_identifier* id) override { return OpenDir(NameOf(id)); }

    rio_dir* OpenParentOf(const char16_t*& path) override {
        const std::u16string text(path);
        const std::size_t slash = text.rfind(u'/');
        // Without a slash the path stays as given and this directory is opened again as ".".
        if (slash == std::u16string::npos) return OpenDir(u".");
        rio_dir* parent = OpenDir(text.substr(0, slash).c_str());
        // On success the caller's pointer moves past the last slash: "a/b/c" opens "a/b" and
        // leaves path at "c".
        if (parent != nullptr) path += slash + 1;
        return parent;
    }

    iterator* GetIterator() override {
        if (!Entered(Call::GetIterator)) return nullptr;
        std::vector<std::shared_ptr<Node>> entries;
        {
            Hold hold(tree_->mutex());
            // The children are copied under the lock; later changes to this directory do not reach
            // the iterator.
            for (const auto& child : node_->children) entries.push_back(child.second);
        }
        return new MemoryIterator(tree_, std::move(entries));
    }

    iterator* GetIterator(const char16_t* name) override {
        if (!Entered(Call::GetIterator)) return nullptr;
        Common::Error error;
        std::shared_ptr<Node> node = tree_->Find(node_, name, &error);
        if (node == nullptr) {
            last_error() = error;
            return nullptr;
        }
        return new MemoryIterator(tree_, {node});
    }
    iterator* GetIterator(file_identifier* id) override { return GetIterator(NameOf(id)); }
    // Does not go through Enter, so it can be neither failed nor held.
    iterator* GetSelfIterator() override { return new MemoryIterator(tree_, {node_}); }

    std::uint32_t CompareDir(i_dir* other) override {
        auto* dir = dynamic_cast<MemoryDir*>(other);
        // 0 means the same node, 1 that the other lies below this directory, and 2 anything else,
        // including directories of another type.
        if (dir == nullptr) return 2;
        if (dir->node_ == node_) return 0;
        for (auto up = dir->node_->parent.lock(); up != nullptr; up = up->parent.lock()) {
            // Example: with this directory at "a", one at "a/b/c" climbs to "a/b", then "a", and
            // gives 1. The reverse, "a/b/c" against "a", gives 2.
            if (up == node_) return 1;
        }
        return 2;
    }

    std::int32_t CompareIdentifiers(file_identifier* a, file_identifier* b) override {
        // Identifiers compare by name only, so equal leaf names match even under different
        // directories.
        return std::u16string(NameOf(a)) == NameOf(b) ? 0 : 1;
    }

    void Remove(const char16_t* name) override {
        if (!Entered(Call::Remove)) return;
        std::shared_ptr<Node> node = Existing(name);
        if (node == nullptr) return;
        Hold hold(tree_->mutex());
        // Only files are removed here; directories go through RemoveDir.
        if (node->type == entry_directory) {
            last_error() = FileError(Common::FileErrorCode::DeleteFailed, 400);
            return;
        }
        // Open file handles keep the detached node alive and can still read and write it, though
        // no lookup finds it.
        Detach(node);
    }

    void Rename(const char16_t* from, const char16_t* to) override {
        if (!Entered(Call::Rename)) return;
        std::shared_ptr<Node> node = Existing(from);
        if (node == nullptr) return;
        Hold hold(tree_->mutex());
        std::shared_ptr<Node> parent;
        std::u16string leaf;
        if (!ParentOf(to, &parent, &leaf)) return;
        auto existing = parent->children.find(leaf);
        // An existing file at the target is replaced. A directory there is refused unless it is
        // the node being renamed.
        if (existing != parent->children.end() && existing->second->type == entry_directory &&
            existing->second != node) {
            last_error() = FileError(Common::FileErrorCode::RenameFailed, 420);
            return;
        }
        // Detach erases by the old name, so it must run before the name changes.
        Detach(node);
        node->name = leaf;
        node->parent = parent;
        parent->children[leaf] = node;
    }

    void CreateDir(const char16_t* name, const access_rights*) override {
        if (!Entered(Call::CreateDir)) return;
        Common::Error error;
        std::shared_ptr<Node> node = tree_->Find(node_, name, &error);
        // Any existing entry, file or directory, makes the name taken.
        if (node != nullptr) {
            last_error() = FileError(Common::FileErrorCode::AlreadyExists, 440);
            return;
        }
        if (error.Code() != Common::FileErrorCode::NotFound) {
            last_error() = error;
            return;
        }
        Hold hold(tree_->mutex());
        std::shared_ptr<Node> parent;
        std::u16string leaf;
        if (!ParentOf(name, &parent, &leaf)) return;
        auto made = std::make_shared<Node>();
        made->name = leaf;
        made->type = entry_directory;
        made->parent = parent;
        made->inode = tree_->NextInode();
        parent->children[leaf] = made;
    }

    void RemoveDir(const char16_t* name) override {
        if (!Entered(Call::RemoveDir)) return;
        std::shared_ptr<Node> node = Existing(name);
        if (node == nullptr) return;
        Hold hold(tree_->mutex());
        // The root is refused even when empty; an empty name or ".." can resolve to it.
        if (node->type != entry_directory || !node->children.empty() || node == tree_->root()) {
            last_error() = FileError(Common::FileErrorCode::DeleteFailed, 470);
            return;
        }
        Detach(node);
    }

private:
    static const char16_t* NameOf(file_identifier* id) {
        auto* identifier = dynamic_cast<the_identifier*>(id);
        // Identifiers of other types give the empty name, which resolves to this directory itself.
        return identifier != nullptr ? identifier->name() : u"";
    }

    bool Entered(Call call) {
        Common::Error error = tree_->Enter(call);
        if (error.Succeeded()) return true;
        last_error() = error;
        return false;
    }

    std::shared_ptr<Node> Existing(const char16_t* name) {
        Common::Error error;
        std::shared_ptr<Node> node = tree_->Find(node_, name, &error);
        if (node == nullptr) last_error() = error;
        return node;
    }

    MemoryFile* OpenFile(const char16_t* name, bool lock_ranges) {
        // Every open variant enters as Open, and the lock-range flag is recorded before the node
        // is looked up.
        if (!Entered(Call::Open)) return nullptr;
        tree_->RecordLockRanges(lock_ranges);
        std::shared_ptr<Node> node = Existing(name);
        if (node == nullptr) return nullptr;
        // Opening a directory as a file fails with OpenFailed.
        if (node->type == entry_directory) {
            last_error() = FileError(Common::FileErrorCode::OpenFailed, 500);
            return nullptr;
        }
        return new MemoryFile(tree_, node);
    }

    // The existing directory that is to hold the path's last component;
    // called with the tree's mutex held.
    bool ParentOf(const char16_t* path, std::shared_ptr<Node>* parent, std::u16string* leaf) {
        std::vector<std::u16string> parts;
        // A path that resolves to the root has no last component and is refused. Lookups scripted
        // with FailLookup are not consulted here.
        if (!Normalize(MemoryTree::PathOf(*node_), path, &parts) || parts.empty()) {
            last_error() = FileError(Common::FileErrorCode::NotFound, 520);
            return false;
        }
        *leaf = parts.back();
        parts.pop_back();
        std::shared_ptr<Node> at = tree_->root();
        for (const std::u16string& part : parts) {
            auto child = at->children.find(part);
            // Each component before the leaf must be an existing directory.
            if (child == at->children.end() || child->second->type != entry_directory) {
                last_error() = FileError(Common::FileErrorCode::NotFound, 530);
                return false;
            }
            at = child->second;
        }
        *parent = at;
        return true;
    }

    static void Detach(const std::shared_ptr<Node>& node) {
        if (auto parent = node->parent.lock()) parent->children.erase(node->name);
        // With no parent, PathOf of the detached node is empty, so relative lookups from a
        // directory object on it start at the root.
        node->parent.reset();
    }

    std::shared_ptr<MemoryTree> tree_;
    std::shared_ptr<Node> node_;
};

}  // namespace

void Gate::Pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    ++arrivals_;
    changed_.notify_all();
    // Each arrival is counted and announced before waiting. The wait ends when the gate opens or
    // after 10 seconds, whichever comes first.
    changed_.wait_for(hold, std::chrono::seconds(10), [this] { return open_; });
}

void Gate::Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    // The gate stays open, so later passes no longer block.
    changed_.notify_all();
}

bool Gate::WaitForArrivals(int count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Arrivals made before this call count toward the total too.
    return changed_.wait_for(hold, bound, [&] { return arrivals_ >= count; });
}

int Gate::arrivals() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return arrivals_;
}

MemoryTree::MemoryTree() : root_(std::make_shared<Node>()) {
    root_->type = entry_directory;
    // The root is a directory with inode 1 and no parent, so PathOf gives it the empty path.
    root_->inode = 1;
}

std::shared_ptr<MemoryTree> MemoryTree::Create() {
    // The tree must be owned by a shared_ptr because OpenRoot uses shared_from_this.
    return std::shared_ptr<MemoryTree>(new MemoryTree());
}

std::unique_ptr<rio_dir> MemoryTree::OpenRoot() {
    // The directory holds a shared pointer, so the tree lives as long as any directory, file or
    // iterator made from it.
    return std::make_unique<MemoryDir>(shared_from_this(), root_);
}

std::u16string MemoryTree::PathOf(const Node& node) {
    std::vector<std::u16string> parts;
    for (const Node* at = &node; at != nullptr;) {
        auto parent = at->parent.lock();
        // The root, or a detached node, has no parent and adds no component. Example: c under b
        // under a gives "a/b/c".
        if (parent == nullptr) break;
        parts.push_back(at->name);
        at = parent.get();
    }
    std::reverse(parts.begin(), parts.end());
    return Join(parts);
}

std::shared_ptr<Node> MemoryTree::Find(const std::shared_ptr<Node>& from, const std::u16string& path,
                                       Common::Error* error) const {
    std::vector<std::u16string> parts;
    // The mutex is held while the path is built and walked, so a concurrent rename cannot change
    // it halfway.
    std::lock_guard<std::mutex> hold(mutex_);
    if (!Normalize(PathOf(*from), path, &parts)) {
        *error = FileError(Common::FileErrorCode::NotFound, 600);
        return nullptr;
    }
    // A scripted failure matches the normalized path before the walk, whether the path exists or
    // not.
    auto failing = failing_lookups_.find(Join(parts));
    if (failing != failing_lookups_.end()) {
        *error = AnyError(failing->second, 610);
        return nullptr;
    }
    std::shared_ptr<Node> at = root_;
    for (const std::u16string& part : parts) {
        // Files have no children, so a path through a file ends as NotFound here.
        auto child = at->children.find(part);
        if (child == at->children.end()) {
            *error = FileError(Common::FileErrorCode::NotFound, 620);
            return nullptr;
        }
        at = child->second;
    }
    return at;
}

std::shared_ptr<Node> MemoryTree::Make(const std::u16string& path, std::uint32_t type) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::shared_ptr<Node> at = root_;
    const std::vector<std::u16string> parts = Split(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // operator[] inserts an empty slot that the check below fills, so each missing component
        // is created on the way.
        std::shared_ptr<Node>& child = at->children[parts[i]];
        if (child == nullptr) {
            child = std::make_shared<Node>();
            child->name = parts[i];
            child->parent = at;
            child->inode = ++last_inode_;
            // Intermediate components become directories. Nodes that already exist are kept as
            // they are, type included.
            child->type = i + 1 < parts.size() ? static_cast<std::uint32_t>(entry_directory) : type;
        }
        at = child;
    }
    return at;
}

void MemoryTree::AddFile(const std::u16string& path, const std::string& data) {
    std::shared_ptr<Node> node = Make(path, entry_regular);
    std::lock_guard<std::mutex> hold(mutex_);
    // The data is set under a second lock after Make, and counts as already flushed.
    node->data = data;
    node->flushed_size = data.size();
    // Every added file gets the same fixed modification time.
    node->mtime_ms = 1700000000000;
}

void MemoryTree::AddDirectory(const std::u16string& path) { Make(path, entry_directory); }

void MemoryTree::AddEntry(const std::u16string& path, std::uint32_t type) { Make(path, type); }

bool MemoryTree::Exists(const std::u16string& path) const {
    Common::Error error;
    // Lookups start at the root and honor FailLookup, so a failed lookup reports the path as
    // missing.
    return Find(root_, path, &error) != nullptr;
}

std::string MemoryTree::Data(const std::u16string& path) const {
    Common::Error error;
    std::shared_ptr<Node> node = Find(root_, path, &error);
    std::lock_guard<std::mutex> hold(mutex_);
    // A missing path gives empty data; FlushedSize, FlushCount and SparseRanges below likewise
    // give 0 or nothing.
    return node != nullptr ? node->data : std::string();
}

std::uint64_t MemoryTree::FlushedSize(const std::u16string& path) const {
    Common::Error error;
    std::shared_ptr<Node> node = Find(root_, path, &error);
    std::lock_guard<std::mutex> hold(mutex_);
    return node != nullptr ? node->flushed_size : 0;
}

int MemoryTree::FlushCount(const std::u16string& path) const {
    Common::Error error;
    std::shared_ptr<Node> node = Find(root_, path, &error);
    std::lock_guard<std::mutex> hold(mutex_);
    return node != nullptr ? node->flushes : 0;
}

std::vector<std::pair<std::int64_t, std::int64_t>> MemoryTree::SparseRanges(
    const std::u16string& path) const {
    Common::Error error;
    std::shared_ptr<Node> node = Find(root_, path, &error);
    std::lock_guard<std::mutex> hold(mutex_);
    return node != nullptr ? node->sparse : std::vector<std::pair<std::int64_t, std::int64_t>>();
}

void MemoryTree::RecordLockRanges(bool lock_ranges) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only the most recent open or create is remembered.
    last_lock_ranges_ = lock_ranges;
}

bool MemoryTree::LastLockRanges() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_lock_ranges_;
}

int MemoryTree::OpenFiles() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_files_;
}

void MemoryTree::FailLookup(const std::u16string& path, Common::ErrorCode code) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (code == 0) {
        // Code 0 clears the entry. Keys pass only through Split and Join, so "a//b/" matches
        // "a/b", but "." and ".." are not resolved as Find resolves them.
        failing_lookups_.erase(Join(Split(path)));
    } else {
        failing_lookups_[Join(Split(path))] = code;
    }
}

void MemoryTree::FailNext(Call call, Common::ErrorCode code, int times, int skip) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Replaces any earlier plan for the call. The first skip entries pass and the next times
    // entries fail. Example: times 2 and skip 1 let one call through, fail two, then let all
    // through.
    failing_calls_[call] = {code, times, skip};
}

void MemoryTree::LimitWrites(std::uint64_t bytes_per_call) {
    std::lock_guard<std::mutex> hold(mutex_);
    write_limit_ = bytes_per_call;
}

std::shared_ptr<Gate> MemoryTree::Hold(Call call) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto gate = std::make_shared<Gate>();
    // One gate per call; a new Hold replaces the earlier gate, and gates are never removed.
    gates_[call] = gate;
    return gate;
}

void MemoryTree::ReportSize(const std::u16string& path, std::uint64_t size) {
    Common::Error error;
    std::shared_ptr<Node> node = Find(root_, path, &error);
    std::lock_guard<std::mutex> hold(mutex_);
    // Ignored when the path is missing.
    if (node != nullptr) node->reported_size = size;
}

void MemoryTree::SetAllocationAnswer(AllocationAnswer answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    allocation_ = std::move(answer);
}

Common::Error MemoryTree::Enter(Call call) {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto failing = failing_calls_.find(call);
        // Skips are used up before failures, and a skipped call still goes on to the gate.
        if (failing != failing_calls_.end() && failing->second.skip > 0) {
            --failing->second.skip;
        } else if (failing != failing_calls_.end() && failing->second.times > 0) {
            const Common::ErrorCode code = failing->second.code;
            // The plan is dropped once its failures are spent; a failing call returns before
            // reaching any gate.
            if (--failing->second.times == 0) failing_calls_.erase(failing);
            return AnyError(code, 700);
        }
        auto held = gates_.find(call);
        if (held != gates_.end()) gate = held->second;
    }
    // The gate is passed outside the tree's mutex, so a blocked call stalls neither other calls
    // nor the test that opens the gate.
    if (gate != nullptr) gate->Pass();
    return Common::Error();
}

}  // namespace ZovTesting
