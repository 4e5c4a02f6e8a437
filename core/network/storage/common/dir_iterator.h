#ifndef CORE_NETWORK_STORAGE_COMMON_DIR_ITERATOR_H
#define CORE_NETWORK_STORAGE_COMMON_DIR_ITERATOR_H

#include <cstdint>
#include <functional>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "core/network/storage/common/dir_entry.h"

namespace Network {
namespace Storage {

// Names one entry of the store by its full path.
class Identifier final : public file_identifier {
public:
    explicit Identifier(std::u16string path);
    ~Identifier() override;

    file_identifier* Clone() const override;
    std::u16string GetPath() const;

private:
    std::u16string path_;
};

// One entry of a storage directory at a time. An iterator made without a
// name stands at its end (0x40002). Next asks the step for the following
// entry; without a step (an iterator describing one entry) it ends. Once its
// sticky error is set it stays where it is. The directory whose step it
// holds must outlive it.
class Iterator final : public i_dir::iterator {
public:
    // Replaces name and entry by the following entry; answers 0x40002 at the
    // end, and clears the name on every failure.
    using Step = std::function<Common::Error(std::u16string& name, DirEntry& entry)>;

    // directory_path is the path of the directory holding the entry, with
    // a trailing '/'.
    Iterator(std::u16string name, DirEntry entry, Step step, std::u16string directory_path);
    ~Iterator() override;

    void Next() override;
    // Null while the sticky error is set.
    file_identifier* GetIdentifier() override;
    // Null when there is no entry.
    const char16_t* GetName() override;
    std::uint64_t GetSize() override;
    std::uint64_t GetAllocatedSize() override;
    std::uint32_t GetType() override;
    std::int64_t GetModificationTime() override;

    // The directory path followed by the name.
    std::u16string GetFullPath() const;

private:
    std::u16string name_;
    DirEntry entry_;
    Step step_;
    std::u16string directory_path_;
};

}  // namespace Storage
}  // namespace Network

#endif
