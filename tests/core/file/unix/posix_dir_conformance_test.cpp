// The directory conformance suite over the local directory, in a new folder
// under /tmp per test, removed with everything in it afterwards. Names cross
// to the file system in the locale's code set: the test runs in a UTF-8
// locale (set by its CTest entry), so the medium holds UTF-8 names.
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/file/unix/posixsp.h"
#include "tests/core/file/rio_dir_conformance.h"

namespace {

using FileConformance::DirDifferences;
using FileConformance::DirUnderTest;
using FileConformance::DirUnderTestMaker;
using FileConformance::RioDirConformanceTest;

// What the local file system does by its own rules.
constexpr DirDifferences kLocalDifferences = {
    131,      // dir_type
    true,     // knows_drive_size
    0,        // drive_size_refusal
    true,     // truncates
    0,        // truncate_refusal
    true,     // writes_inside_data
    0,        // write_inside_refusal
    true,     // whole_file_locks_exclude: the open-file registry's locks
    0,        // waiting_range_lock: range calls do nothing without lock_ranges
    0x40017,  // range_conflict: EAGAIN keeps the lock's code
    0,        // waiting_lock_with_ranges
    true,     // keeps_permissions
    false,    // seeks_check_sticky_error: seeks work whatever the file holds
    true,     // reads_back_unflushed_data
    true,     // open_files_survive_removal: unlink(2) leaves open descriptors
    0,        // open_directory_to_read: open(2) of a directory for reading
    0x40001,  // directory_read: EISDIR keeps the read's code
    0x40007,  // open_directory_to_write: EISDIR keeps the open's code
    0x40013,  // mkdir_existing: EEXIST
    0x40011,  // mkdir_missing_parent: ENOENT
    0x40008,  // rmdir_not_empty: ENOTEMPTY keeps the removal's code
    0x40011,  // rmdir_missing: ENOENT
    0x40008,  // remove_directory: EISDIR keeps the removal's code
    0,        // rename_directory: directories move
    0,        // rename_onto_itself: rename(2) of a name onto itself does nothing
    true,     // entries_have_inodes
    true,     // iterators_reread_entries: every getter runs lstat(2)
    0x4000e,  // single_entry_next: a self iterator never moves
    false,    // identifiers_hold_full_paths: the entry's name
};

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

class LocalDirUnderTest final : public DirUnderTest {
public:
    ~LocalDirUnderTest() override {
        directory_.reset();
        if (!folder_.empty() && nftw(folder_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) != 0) {
            ADD_FAILURE() << "could not remove " << folder_;
        }
    }

    bool Start() {
        char folder[] = "/tmp/zov-rio-dir-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return false;
        }
        folder_ = folder;
        directory_.reset(MakeLocalDir(folder_));
        return directory_ != nullptr;
    }

    rio_dir& Dir() override { return *directory_; }

    bool FileExists(const std::string& relative) override { return Is(relative, S_IFREG); }
    bool DirectoryExists(const std::string& relative) override { return Is(relative, S_IFDIR); }

    const DirDifferences& Differences() const override { return kLocalDifferences; }

private:
    bool Is(const std::string& relative, mode_t kind) const {
        struct stat status;
        return lstat((folder_ + "/" + relative).c_str(), &status) == 0 && (status.st_mode & S_IFMT) == kind;
    }

    std::string folder_;
    std::unique_ptr<rio_dir> directory_;
};

std::unique_ptr<DirUnderTest> MakeLocal() {
    auto under_test = std::make_unique<LocalDirUnderTest>();
    if (!under_test->Start()) return nullptr;
    return under_test;
}

INSTANTIATE_TEST_SUITE_P(Local, RioDirConformanceTest,
                         ::testing::Values(DirUnderTestMaker{"posix_dir", MakeLocal}),
                         FileConformance::NameOfDirUnderTest);

}  // namespace
