#ifndef TESTS_CORE_FILE_RIO_DIR_CONFORMANCE_H
#define TESTS_CORE_FILE_RIO_DIR_CONFORMANCE_H

// One suite of read-write directory behaviour, written once against rio_dir
// and run over every implementation: the local directory and the storage
// directory. Each implementation supplies a fresh, empty directory, a way
// to look at its medium without going through the directory, and the table
// of the behaviours in which it differs by design; a case whose behaviour
// differs checks each side's own rule from that table, never skips.
//
// An instantiation:
//   INSTANTIATE_TEST_SUITE_P(Local, RioDirConformanceTest,
//                            ::testing::Values(DirUnderTestMaker{"posix_dir", MakeIt}),
//                            NameOfDirUnderTest);

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"

namespace FileConformance {

// Where the implementations part by design. Codes are the directory's or the
// file's sticky error after the operation; 0 means success.
struct DirDifferences {
    // i_dir::GetDirType.
    std::uint32_t dir_type;
    // GetDriveSize answers real sizes (true) or fails with drive_size_refusal
    // and all-ones sizes.
    bool knows_drive_size;
    Common::ErrorCode drive_size_refusal;

    // Files.
    // ro_file::Truncate sets the length (true) or is refused with
    // truncate_refusal and leaves the data.
    bool truncates;
    Common::ErrorCode truncate_refusal;
    // o_file::Write inside the data overwrites (true) or is refused with
    // write_inside_refusal: data grows only at its end.
    bool writes_inside_data;
    Common::ErrorCode write_inside_refusal;
    // A whole-file lock taken at open (lock_ranges false) refuses a
    // conflicting open of the same file in this process with 0x40014 (true),
    // or lock levels exclude nothing across file objects (false).
    bool whole_file_locks_exclude;
    // Lock / LockShared with wait on a file opened with lock_ranges false:
    // 0 when the call does nothing, else the refusal.
    Common::ErrorCode waiting_range_lock;
    // Files opened with lock_ranges true: a range that another handle of
    // this process holds exclusively is refused with range_conflict (0: the
    // lock calls only raise each file object's own level, which excludes
    // nothing); a waiting lock on a free range succeeds (0) or is refused.
    Common::ErrorCode range_conflict;
    Common::ErrorCode waiting_lock_with_ranges;
    // The permission bits given at creation show in the entry's mode (true),
    // or the creation record is ignored and the mode unknown (all ones).
    bool keeps_permissions;
    // The seeks and GetSize do nothing while the file holds an error (true),
    // or work whatever it holds (false).
    bool seeks_check_sticky_error;
    // Before its Flush, a handle reads back all it wrote (true), or its
    // reads end early, without an error, at the committed size (false:
    // chunks uploaded in the background count once a flush commits them).
    bool reads_back_unflushed_data;
    // A file open for reading, whose name is then removed, reads its data
    // on (true: the local descriptor keeps the file), or reads as many zero
    // bytes as it held (false: a missing stored object reads as zeros, like
    // a missing chunk), without an error either way.
    bool open_files_survive_removal;
    // OpenI of a directory's name: 0 when it opens (its reads then fail
    // with directory_read), else the refusal. OpenIO of it: the refusal.
    Common::ErrorCode open_directory_to_read;
    Common::ErrorCode directory_read;
    Common::ErrorCode open_directory_to_write;

    // Directories.
    // CreateDir of a name that already is a directory.
    Common::ErrorCode mkdir_existing;
    // CreateDir of a name whose parent is missing fails with
    // mkdir_missing_parent, or (0) makes the directory with its parent
    // implied. (A file is never created below a missing directory.)
    Common::ErrorCode mkdir_missing_parent;
    // RemoveDir of a directory that holds entries, and of a missing one.
    Common::ErrorCode rmdir_not_empty;
    Common::ErrorCode rmdir_missing;
    // Remove (of a file) given the name of a directory.
    Common::ErrorCode remove_directory;
    // Rename of a directory: 0 when directories move, else the refusal.
    Common::ErrorCode rename_directory;
    // Rename of a file onto its own name: 0 when it is a no-op, else the
    // refusal.
    Common::ErrorCode rename_onto_itself;

    // Iterators and identifiers.
    // Entries answer distinct non-zero inodes (true) or 0 (false).
    bool entries_have_inodes;
    // An iterator's getters read its entry again at each call (true: an
    // entry removed meanwhile answers 0 and leaves 0x40011 in the
    // iterator), or answer what the walk described (false).
    bool iterators_reread_entries;
    // Next on an iterator of one entry (GetIterator(name), GetSelfIterator).
    Common::ErrorCode single_entry_next;
    // An identifier names the entry's full path, whatever directory it is
    // given to (true), or the entry's name, resolved in the directory asked
    // (false; then CompareIdentifiers compares names).
    bool identifiers_hold_full_paths;
};

// One fresh, empty directory of an implementation, and its medium.
class DirUnderTest {
public:
    virtual ~DirUnderTest() = default;
    // The directory; it lives as long as this object.
    virtual rio_dir& Dir() = 0;
    // Whether a file, or a directory, of the UTF-8 path relative to Dir()
    // exists in the medium, seen without going through any rio_dir.
    virtual bool FileExists(const std::string& relative) = 0;
    virtual bool DirectoryExists(const std::string& relative) = 0;
    virtual const DirDifferences& Differences() const = 0;
};

// The parameter of an instantiation: a name for the test names and a maker
// of fresh directories (null, with a failure added, when it cannot make one).
struct DirUnderTestMaker {
    const char* name;
    std::function<std::unique_ptr<DirUnderTest>()> make;
};

// Keeps the parameter's bytes out of test names and messages.
inline void PrintTo(const DirUnderTestMaker& maker, std::ostream* out) { *out << maker.name; }

inline std::string NameOfDirUnderTest(const ::testing::TestParamInfo<DirUnderTestMaker>& info) {
    return info.param.name;
}

class RioDirConformanceTest : public ::testing::TestWithParam<DirUnderTestMaker> {
protected:
    void SetUp() override;
    void TearDown() override;

    rio_dir& dir() { return under_test_->Dir(); }
    const DirDifferences& differs() const { return under_test_->Differences(); }

    // A new file of the name holding the bytes, written, flushed and closed;
    // a failure is added when that does not succeed.
    void MakeFile(const char16_t* name, const std::string& bytes);
    void MakeDir(const char16_t* name);
    // Everything the file of the name holds, read through a new OpenI; the
    // directory's error code in brackets when it does not open.
    std::string Contents(const char16_t* name);
    std::string Contents(rio_dir& directory, const char16_t* name);

    std::unique_ptr<DirUnderTest> under_test_;
};

}  // namespace FileConformance

#endif
