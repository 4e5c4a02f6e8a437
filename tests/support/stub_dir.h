/*
 * Supplies a directory and a file whose listed methods all answer inertly and hold no state, so a
 * test subclasses one, overrides only the calls it drives, and the rest stay harmless.
 */
#ifndef TESTS_SUPPORT_STUB_DIR_H
#define TESTS_SUPPORT_STUB_DIR_H

// A read-write directory and file that answer every operation without a
// default with null or nothing, for tests that override the few they need.

#include "core/include/file/dir.h"
#include "core/include/file/file.h"

namespace ZovTesting {

class StubDir : public rio_dir {
public:
    // Every open, directory open and iterator getter returns null, so the code under test takes
    // its failed-lookup path unless a subclass overrides the call.
    i_file* OpenI(const char16_t*, bool) override { return nullptr; }
    i_file* OpenI(iterator*, bool) override { return nullptr; }
    i_file* OpenI(file_identifier*, bool) override { return nullptr; }
    rio_dir* OpenDir(const char16_t*) override { return nullptr; }
    rio_dir* OpenDir(iterator*) override { return nullptr; }
    rio_dir* OpenDir(file_identifier*) override { return nullptr; }
    rio_dir* OpenParentOf(const char16_t*&) override { return nullptr; }
    iterator* GetIterator() override { return nullptr; }
    iterator* GetIterator(const char16_t*) override { return nullptr; }
    iterator* GetIterator(file_identifier*) override { return nullptr; }
    iterator* GetSelfIterator() override { return nullptr; }
    // Both comparisons return a fixed value without reading their arguments, so every pair of
    // directories or identifiers compares alike.
    std::uint32_t CompareDir(i_dir*) override { return 2; }
    std::int32_t CompareIdentifiers(file_identifier*, file_identifier*) override { return 1; }
    ro_file* OpenO(const char16_t*, bool) override { return nullptr; }
    ro_file* OpenO(iterator*, bool) override { return nullptr; }
    ro_file* OpenO(file_identifier*, bool) override { return nullptr; }
    rio_file* OpenIO(const char16_t*, bool) override { return nullptr; }
    rio_file* OpenIO(iterator*, bool) override { return nullptr; }
    rio_file* OpenIO(file_identifier*, bool) override { return nullptr; }
    rio_file* CreateIO(const char16_t*, bool, const access_rights*) override { return nullptr; }
    // These return without recording anything, so a caller sees each removal, rename or creation
    // complete normally.
    void Remove(const char16_t*) override {}
    void Rename(const char16_t*, const char16_t*) override {}
    void CreateDir(const char16_t*, const access_rights*) override {}
    void RemoveDir(const char16_t*) override {}
};

class StubFile : public rio_file {
public:
    // Read and Write set *done to zero, so done must point at valid storage, and a caller looping
    // until its count is met makes no progress.
    void Read(void*, std::uint64_t, std::uint64_t* done) override { *done = 0; }
    void Write(const void*, std::uint64_t, std::uint64_t* done) override { *done = 0; }
    void Flush() override {}
    // Every seek answers position 0 whatever the offset, and no position is kept between calls.
    std::uint64_t Seek(std::int64_t) override { return 0; }
    std::uint64_t SeekRelative(std::int64_t) override { return 0; }
    std::uint64_t SeekEnd(std::int64_t) override { return 0; }
    void Truncate(std::uint64_t) override {}
    void Lock(std::uint64_t, std::uint64_t, bool) override {}
};

}  // namespace ZovTesting

#endif
