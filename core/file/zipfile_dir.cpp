// The archive as a flat, read-only directory.
#include <new>
#include <utility>

#include "core/file/zipfile_classes.h"

namespace {

using Common::FileErrorCode::Corrupted;
using Common::FileErrorCode::NotFound;
using Common::FileErrorCode::NotSupported;
using Common::FileErrorCode::OpenFailed;
using Common::FileErrorCode::OutOfMemory;

}  // namespace

std::unique_ptr<si_dir> OpenZipArchive(std::unique_ptr<ri_file> source) {
    // A null source gives null without building any state.
    if (source == nullptr) return nullptr;
    try {
        // When the constructor stores a failure, the archive is dropped here together with the
        // source it took over.
        auto archive = std::make_unique<zip_file_impl>(std::move(source));
        if (archive->failed()) return nullptr;
        return archive;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

zip_file_impl::zip_file_impl(std::unique_ptr<ri_file> source) {
    // The state is created first so that copies of this directory and its member files can all
    // share one source and one directory buffer.
    state_ = std::make_shared<zip_file_state>();
    state_->source = std::move(source);
    // The result of reading the central directory becomes this directory's own error, and the open
    // succeeds only when that result is success.
    last_error() = ReadCentralDirectory(*state_);
}

zip_file_impl::zip_file_impl(std::shared_ptr<zip_file_state> state) : state_(std::move(state)) {}

i_dir* zip_file_impl::OpenCopy() {
    // The copy shares state_, so the archive stays open until the last directory, iterator or
    // member holding it is gone.
    zip_file_impl* copy = new (std::nothrow) zip_file_impl(state_);
    if (copy == nullptr) {
        last_error() = ZipError(OutOfMemory, "OpenDir", 305);
        return nullptr;
    }
    copy->last_error() = Common::Error::TakeError(last_error());
    return copy;
}

i_file* zip_file_impl::OpenEntry(const std::uint8_t* entry) {
    file_in_zip* file = new (std::nothrow) file_in_zip(state_, entry);
    // Because new is nothrow, a null result here means only that memory ran out.
    if (file == nullptr) last_error() = ZipError(OutOfMemory, "OpenI", 310);
    // A member whose header is bad is still returned, holding the failure.
    return file;
}

i_file* zip_file_impl::OpenI(const char16_t* name, bool lock_ranges) {
    // The found iterator is destroyed on return. The member file holds its own reference to the
    // state. When the name is absent, GetIterator has already stored the error.
    std::unique_ptr<iterator> found(GetIterator(name));
    if (found == nullptr) return nullptr;
    return OpenI(found.get(), lock_ranges);
}

i_file* zip_file_impl::OpenI(iterator* entry, bool) {
    auto* member = dynamic_cast<zip_iterator*>(entry);
    // An iterator from another archive is refused by comparing state pointers, because its entry
    // points into a different directory buffer.
    if (member == nullptr || member->failed() || member->state() != state_) {
        last_error() = ZipError(OpenFailed, "OpenI", 320);
        return nullptr;
    }
    return OpenEntry(member->entry());
}

i_file* zip_file_impl::OpenI(file_identifier* id, bool) {
    auto* member = dynamic_cast<zip_identifier*>(id);
    // Holds confirms that the pointer sits at an entry position of this directory before it is
    // used, so a foreign identifier is refused here.
    if (member == nullptr || !state_->Holds(member->entry(), member->remaining())) {
        last_error() = ZipError(OpenFailed, "OpenI", 325);
        return nullptr;
    }
    return OpenEntry(member->entry());
}

i_dir* zip_file_impl::OpenDir(const char16_t* name) {
    // Only "." opens, and it gives a copy of this directory. Every other name, null included, is
    // not supported.
    if (name != nullptr && name[0] == u'.' && name[1] == 0) return OpenCopy();
    last_error() = ZipError(NotSupported, "OpenDir", 330);
    return nullptr;
}

i_dir* zip_file_impl::OpenDir(iterator*) {
    last_error() = ZipError(NotSupported, "OpenDir", 335);
    return nullptr;
}

i_dir* zip_file_impl::OpenDir(file_identifier*) {
    last_error() = ZipError(NotSupported, "OpenDir", 340);
    return nullptr;
}

// The view is flat: a '/' is part of a member's name, so the path stays.
i_dir* zip_file_impl::OpenParentOf(const char16_t*&) { return OpenCopy(); }

i_dir::iterator* zip_file_impl::GetIterator() {
    // Without a directory buffer there are no entries to walk.
    if (state_->directory == nullptr) {
        last_error() = ZipError(Corrupted, "GetIterator", 350);
        return nullptr;
    }
    try {
        // The walk starts at the first entry with remaining equal to count, which covers the whole
        // directory.
        iterator* first = new zip_iterator(state_, state_->directory.get(), state_->count);
        // A successful call clears any error left over from an earlier one.
        last_error() = Common::Error();
        return first;
    } catch (const std::bad_alloc&) {
        last_error() = ZipError(OutOfMemory, "GetIterator", 355);
        return nullptr;
    }
}

i_dir::iterator* zip_file_impl::GetIterator(const char16_t* name) {
    std::unique_ptr<iterator> walk(GetIterator());
    if (walk == nullptr) return nullptr;
    auto* member = static_cast<zip_iterator*>(walk.get());
    // A null name is taken as the empty name, which matches only a member whose stored name is
    // empty.
    const char16_t* asked = name != nullptr ? name : u"";
    for (;;) {
        // The search ends by a match or by Next failing. With count 3 and no match, three names
        // are compared, then Next at remaining 1 stores EndOfFile, and that error moves to this
        // directory.
        if (ZipNameMatches(asked, member->name())) return walk.release();
        member->Next();
        if (member->failed()) {
            last_error() = Common::Error::TakeError(member->last_error());
            return nullptr;
        }
    }
}

i_dir::iterator* zip_file_impl::GetIterator(file_identifier* id) {
    auto* member = dynamic_cast<zip_identifier*>(id);
    if (member == nullptr || !state_->Holds(member->entry(), member->remaining())) {
        last_error() = ZipError(NotFound, "GetIterator", 360);
        return nullptr;
    }
    try {
        // The new iterator starts at the identified entry and can walk on from there to the end of
        // the directory.
        return new zip_iterator(state_, member->entry(), member->remaining());
    } catch (const std::bad_alloc&) {
        last_error() = ZipError(OutOfMemory, "GetIterator", 365);
        return nullptr;
    }
}

i_dir::iterator* zip_file_impl::GetSelfIterator() {
    last_error() = ZipError(NotSupported, "GetSelfIterator", 370);
    return nullptr;
}

std::uint32_t zip_file_impl::CompareDir(i_dir* other) {
    // Only this very object compares as 0. A copy that shares the same state still answers 2.
    return other == static_cast<i_dir*>(this) ? 0 : 2;
}

std::int32_t zip_file_impl::CompareIdentifiers(file_identifier* a, file_identifier* b) {
    auto* first = dynamic_cast<zip_identifier*>(a);
    auto* second = dynamic_cast<zip_identifier*>(b);
    // Two identifiers are equal only when both the entry pointer and remaining agree. Any
    // identifier that is not a zip_identifier compares as different (1).
    return first != nullptr && second != nullptr && *first == *second ? 0 : 1;
}
