/*
 * Implements the identifier and iterator the storage directory hands out. The iterator keeps its
 * own copy of the current name and entry, plus a step function. Next delegates to the step and
 * stores the outcome as the sticky error, which both Next and GetIdentifier check first. An
 * identifier only carries a full path, which Clone copies into a new object.
 */
#include "core/network/storage/common/dir_iterator.h"

#include <utility>

#include "core/network/storage/common/dir_error.h"

namespace Network {
namespace Storage {

Identifier::Identifier(std::u16string path) : path_(std::move(path)) {}

Identifier::~Identifier() = default;

file_identifier* Identifier::Clone() const { return new Identifier(path_); }

std::u16string Identifier::GetPath() const { return path_; }

Iterator::Iterator(std::u16string name, DirEntry entry, Step step, std::u16string directory_path)
    : name_(std::move(name)), entry_(entry), step_(std::move(step)), directory_path_(std::move(directory_path)) {
    // An empty directory: the iterator is made at its end.
    if (name_.empty()) last_error() = DirError(Common::FileErrorCode::EndOfFile, "Iterator", 48);
}

Iterator::~Iterator() = default;

void Iterator::Next() {
    if (failed()) return;
    if (!step_) {
        // Describes one entry only: there is no following one.
        name_.clear();
        // Reset to the default entry, so the size getters then report all-ones and the type reads
        // kEntryNotYetRead.
        entry_ = DirEntry();
        last_error() = DirError(Common::FileErrorCode::EndOfFile, "Next", 62);
        return;
    }
    last_error() = step_(name_, entry_);
}

file_identifier* Iterator::GetIdentifier() {
    if (failed()) return nullptr;
    return new Identifier(GetFullPath());
}

const char16_t* Iterator::GetName() { return name_.empty() ? nullptr : name_.c_str(); }

// An unread size of -1 converts to 18446744073709551615.
std::uint64_t Iterator::GetSize() { return static_cast<std::uint64_t>(entry_.size); }

std::uint64_t Iterator::GetAllocatedSize() { return static_cast<std::uint64_t>(entry_.allocated_size); }

std::uint32_t Iterator::GetType() { return entry_.type; }

std::int64_t Iterator::GetModificationTime() { return entry_.modification_time; }

// directory_path_ already ends with '/', so "/a/" and "b" give "/a/b". With an empty name the
// result is the directory path itself.
std::u16string Iterator::GetFullPath() const { return directory_path_ + name_; }

}  // namespace Storage
}  // namespace Network
