// The directory conformance suite over the storage directory, against the
// real object store of the test bed (scripts/with-testbed; listings paged by
// SWIFT_LISTING_LIMIT entries). The directory under test is the root of a
// container made for the test, removed with everything in it afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/network/storage/common/dir.h"
#include "tests/core/file/rio_dir_conformance.h"
#include "tests/core/network/storage/common/dir_testbed.h"

namespace Network {
namespace Storage {
namespace {

using FileConformance::DirDifferences;
using FileConformance::DirUnderTest;
using FileConformance::DirUnderTestMaker;
using FileConformance::RioDirConformanceTest;

// Small chunks: the suite's larger files span several chunk objects.
constexpr std::uint32_t kChunk = 1024;

// What the store does by its own rules.
constexpr DirDifferences kStorageDifferences = {
    132,      // dir_type
    false,    // knows_drive_size: the environment has no sizes
    0x4000e,  // drive_size_refusal
    false,    // truncates: stored files refuse
    0x4000e,  // truncate_refusal
    false,    // writes_inside_data: data grows only at its end
    0x40003,  // write_inside_refusal
    false,    // whole_file_locks_exclude: levels live in each file object
    0x4000e,  // waiting_range_lock: only the non-waiting level change exists
    0,        // range_conflict: levels live in each file object
    0x4000e,  // waiting_lock_with_ranges
    false,    // keeps_permissions: the creation record is ignored
    true,     // seeks_check_sticky_error: every adapter call but Pread
    false,    // reads_back_unflushed_data: reads stop at the committed size
    false,    // open_files_survive_removal: the objects are gone
    0x40011,  // open_directory_to_read: no object of that name
    0,        // directory_read
    0x40011,  // open_directory_to_write
    0,        // mkdir_existing: the marker object is written again
    0,        // mkdir_missing_parent: a directory is a name prefix
    0x40014,  // rmdir_not_empty
    0x40011,  // rmdir_missing: the marker's DELETE finds nothing
    0x40011,  // remove_directory: no object of that name
    0x40011,  // rename_directory: only stored files move
    0x40009,  // rename_onto_itself
    false,    // entries_have_inodes
    false,    // iterators_reread_entries: the entry described by the walk
    0x40002,  // single_entry_next: such an iterator has no step
    true,     // identifiers_hold_full_paths
};

// The storage directory's integration fixture, used here as a helper: the
// test bed's connection assembled as those tests assemble it, set up and
// torn down with the directory under test.
class TestBed final : public Testing::StorageDirTestBed {
public:
    bool Start() {
        SetUp();
        if (environment_ == nullptr || ::testing::Test::HasFatalFailure()) return false;
        context_->settings.file_chunk_size = kChunk;
        return true;
    }
    void Stop() { TearDown(); }

    std::shared_ptr<Swift::Environment> environment() const { return environment_; }
    const std::string& container() const { return container_; }
    std::u16string Mounted() const { return StorageDirTestBed::Mounted(std::string()); }

private:
    void TestBody() override {}
};

class StorageDirUnderTest final : public DirUnderTest {
public:
    ~StorageDirUnderTest() override {
        directory_.reset();
        if (started_) bed_.Stop();
    }

    bool Start() {
        started_ = bed_.Start();
        if (!started_) return false;
        directory_ = MakePosixDir(bed_.environment(), bed_.Mounted());
        return true;
    }

    rio_dir& Dir() override { return *directory_; }

    bool FileExists(const std::string& relative) override {
        return bed_.environment()->DoesFileExist(bed_.container(), relative);
    }

    // Its marker object, or anything listed under its prefix.
    bool DirectoryExists(const std::string& relative) override {
        const std::string prefix = relative + "/";
        return bed_.environment()->DoesFileExist(bed_.container(), prefix) ||
               !bed_.environment()->CheckExists(bed_.container(), prefix);
    }

    const DirDifferences& Differences() const override { return kStorageDifferences; }

private:
    TestBed bed_;
    bool started_ = false;
    std::unique_ptr<PosixDir> directory_;
};

std::unique_ptr<DirUnderTest> MakeStorageDir() {
    auto under_test = std::make_unique<StorageDirUnderTest>();
    if (!under_test->Start()) return nullptr;
    return under_test;
}

INSTANTIATE_TEST_SUITE_P(Storage, RioDirConformanceTest,
                         ::testing::Values(DirUnderTestMaker{"storage_dir", MakeStorageDir}),
                         FileConformance::NameOfDirUnderTest);

}  // namespace
}  // namespace Storage
}  // namespace Network
