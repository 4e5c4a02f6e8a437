// Walking the central directory: iterators, identifiers and name matching.
// The directory buffer is in memory, so nothing here takes the lock.
#include <new>
#include <utility>

#include "core/file/zipfile_classes.h"

namespace {

using Common::FileErrorCode::EndOfFile;
using Common::FileErrorCode::OutOfMemory;

// Only a to z change. Every other unit, non-ASCII ones included, must match exactly.
char16_t UpperAscii(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

}  // namespace

bool ZipNameMatches(const char16_t* asked, const std::u16string& member) {
    const char16_t* stored = member.c_str();
    for (std::size_t i = 0;; ++i) {
        // A stored backslash fails even against an asked backslash, because the asked one has
        // already become '/'.
        if (stored[i] == u'\\') return false;
        const char16_t wanted = asked[i] == u'\\' ? u'/' : UpperAscii(asked[i]);
        if (wanted != UpperAscii(stored[i])) return false;
        // Both strings must end at the same index: a shorter name fails at the terminator that
        // does not match. For example, "a\b.txt" matches a stored "A/B.TXT".
        if (wanted == 0) return true;
    }
}

zip_iterator::zip_iterator(std::shared_ptr<zip_file_state> state, const std::uint8_t* entry,
                           std::uint32_t remaining)
    : state_(std::move(state)), entry_(entry), remaining_(remaining) {
    LoadName();
}

void zip_iterator::LoadName() {
    const std::uint8_t* name = ZipCentral::Name(entry_);
    // Each byte becomes the unit of the same value.
    name_.assign(name, name + ZipCentral::NameLength(entry_));
}

void zip_iterator::Next() {
    if (failed()) return;
    // At remaining 1 the iterator is on the last entry. It stays there, and the stored EndOfFile
    // makes every later Next return at once.
    if (remaining_ <= 1) {
        last_error() = ZipError(EndOfFile, "Next", 410);
        return;
    }
    // Opening checked that all count entries lie whole in the buffer, so this step stays inside it
    // while remaining is above 1.
    entry_ += ZipCentral::Length(entry_);
    --remaining_;
    try {
        LoadName();
    } catch (const std::bad_alloc&) {
        // The name is emptied so that GetName gives an empty string after a failed step, not the
        // previous entry's name.
        name_.clear();
        last_error() = ZipError(OutOfMemory, "Next", 415);
    }
}

file_identifier* zip_iterator::GetIdentifier() {
    file_identifier* id = new (std::nothrow) zip_identifier(entry_, remaining_);
    if (id == nullptr) last_error() = ZipError(OutOfMemory, "GetIdentifier", 420);
    return id;
}

const char16_t* zip_iterator::GetName() { return name_.c_str(); }

// Both sizes come from the central directory entry, not from the local header.
std::uint64_t zip_iterator::GetSize() { return ZipCentral::UncompressedSize(entry_); }

std::uint64_t zip_iterator::GetAllocatedSize() { return ZipCentral::CompressedSize(entry_); }

std::uint32_t zip_iterator::GetType() { return entry_regular; }

file_identifier* zip_identifier::Clone() const {
    return new (std::nothrow) zip_identifier(entry_, remaining_);
}
