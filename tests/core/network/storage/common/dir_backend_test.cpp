// The mount back end over the storage directory, with a scripted
// environment: the paths a host may give that name no file (the empty path,
// paths ending with '/') end with an open error, never with the end code of
// a listing, also when the root lists nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/backend/rio_dir/file_object.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"
#include "core/network/storage/common/dir.h"
#include "core/network/storage/common/task.h"
#include "tests/core/network/storage/common/dir_test_support.h"
#include "tests/core/network/storage/common/scripted_environment.h"

namespace Network {
namespace Storage {
namespace {

using Testing::kListedFolder;
using Testing::Listing;
using Testing::ScriptedEnvironment;
using Testing::Site;

class StorageDirBehindMountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root lists nothing, so nothing below can be resolved through a root listing.
        environment_->SetListing(u"/", {});
        // The only entry is the regular file /c/f; Stat later reads 4 as its size.
        environment_->SetEntry(u"/c/f", {kEntryRegular, 4, 4, 1});
        // Built as in the integration test, but over the scripted environment, which records the
        // calls made to it.
        handler_ = Backend::CreateMountHandler(MakePosixDir(environment_, u"/"), CreateTaskManager());
    }

    // Shared, so the directory and the test both see the same scripted state and call log.
    std::shared_ptr<ScriptedEnvironment> environment_ = std::make_shared<ScriptedEnvironment>();
    std::unique_ptr<Backend::MountHandler> handler_;
};

TEST_F(StorageDirBehindMountTest, PathsThatNameNoFileGiveAnOpenErrorEvenInAnEmptyRoot) {
    struct Case {
        const char* path;
        std::uint32_t flags;
        std::string expected;
    };
    // All cases fail at open. A read-only open and a writable open report from different steps.
    // Truncate without write access and an exclusive create of the root each fail earlier, in
    // OpenOrCreateFile.
    const Case kCases[] = {
        {"", ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
        {"/", ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
        {"", ZOVFS_ACCESS_READ_WRITE, "0x40007 OpenForReadAppend:506"},
        {"", ZOVFS_ACCESS_WRITE_ONLY, "0x40007 OpenForReadAppend:506"},
        {"", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, "0x40007 OpenForReadAppend:506"},
        {"/", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_TRUNCATE, "0x4000e OpenForReadAppend:499"},
        {"", ZOVFS_ACCESS_READ_ONLY | ZOVFS_OPEN_TRUNCATE, "0x4000c OpenOrCreateFile:218"},
        {"", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, "0x2850011 OpenOrCreateFile:224"},
        {"c/", ZOVFS_ACCESS_READ_ONLY, "0x2850002 OpenOrCreateFile:221"},
        {"c/", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, "0x4000e OpenForReadAppend:499"},
        {"c/f/", ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
        {"c/f/", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, "0x40007 OpenForReadAppend:506"},
        {"c/f/.", ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
    };
    for (const Case& c : kCases) {
        std::uint64_t fh = 0;
        EXPECT_EQ(Site(handler_->Open(c.path, c.flags, &fh)), c.expected)
            << "'" << c.path << "' with flags 0x" << std::hex << c.flags;
    }
    // No failed open may leave a handle behind.
    EXPECT_FALSE(handler_->HasOpenHandles());
    // No failed open may reach the environment's OpenFile.
    EXPECT_EQ(environment_->Count("OpenFile"), 0) << "no file was opened or made";
}

TEST_F(StorageDirBehindMountTest, TheRootIsADirectoryForStatAndListsNothingWhenEmpty) {
    // The empty path and "/" both stand for the root.
    for (const char* path : {"", "/"}) {
        zovfs_stat_t stat;
        ASSERT_TRUE(handler_->Stat(path, &stat).Succeeded()) << "'" << path << "'";
        EXPECT_EQ(stat.size, 0u);
        EXPECT_EQ(stat.mtime, 0u);
    }
    std::uint64_t dh = 0;
    ASSERT_TRUE(handler_->GetDirIterator("/", &dh).Succeeded());
    std::vector<std::uint8_t> buffer(ZOVFS_READDIR_MIN_BUFFER);
    zovfs_readdir_status_t status{buffer.data(), buffer.size()};
    EXPECT_TRUE(handler_->GetFileObject(dh)->ReadDir(&status).Succeeded());
    // A size of 10 is a single record, the end record with name size 0 that List in the
    // integration test stops on.
    EXPECT_EQ(status.size, 10u) << "only the end record";
    EXPECT_TRUE(handler_->CloseDirIterator(dh).Succeeded());
}

TEST_F(StorageDirBehindMountTest, ADirectoryNamedWithATrailingSlashExistsForStat) {
    // The root now lists c as a folder, though the environment holds only the entry /c/f.
    environment_->SetListing(u"/", Listing({{u"c", kListedFolder}}));
    zovfs_stat_t stat;
    ASSERT_TRUE(handler_->Stat("c/", &stat).Succeeded());
    // The test expects all bits set as the size, because a listed directory's size is not read.
    EXPECT_EQ(stat.size, ~std::uint64_t{0}) << "a listed directory's size is not read";
    // With a trailing slash, c/f/ still stats as the file, with the size 4 from its entry.
    ASSERT_TRUE(handler_->Stat("c/f/", &stat).Succeeded());
    EXPECT_EQ(stat.size, 4u);
}

TEST_F(StorageDirBehindMountTest, NoFileIsMadeOrEmptiedUnderADirectorysName) {
    // /c lists d as a folder, so c/d names a directory.
    environment_->SetListing(u"/c", Listing({{u"d", kListedFolder}}));
    struct Case {
        std::uint32_t flags;
        std::string expected;
    };
    // Every writable form fails in OpenOrCreateFile; the exclusive create reports a different code
    // from the other three.
    const Case kCases[] = {
        {ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, "0x40013 OpenOrCreateFile:226"},
        {ZOVFS_ACCESS_WRITE_ONLY | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_TRUNCATE, "0x40013 OpenOrCreateFile:226"},
        {ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_TRUNCATE, "0x40013 OpenOrCreateFile:226"},
        {ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, "0x2850011 OpenOrCreateFile:224"},
    };
    for (const Case& c : kCases) {
        std::uint64_t fh = 0;
        EXPECT_EQ(Site(handler_->Open("c/d", c.flags, &fh)), c.expected) << "flags 0x" << std::hex << c.flags;
    }
    EXPECT_EQ(environment_->Count("OpenFile"), 0) << "no file was opened or made";

    // An existing file opens as before: its look-up alone, no listing.
    environment_->store().Put(u"/c/f", "data");
    environment_->ClearCalls();
    std::uint64_t fh = 0;
    ASSERT_TRUE(handler_->Open("c/f", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh).Succeeded());
    // An existing file needs only its look-up: the directory listing used for missing names is
    // skipped.
    EXPECT_EQ(environment_->Count("ReadDirectory"), 0);
    EXPECT_TRUE(handler_->Close(fh).Succeeded());
}

TEST_F(StorageDirBehindMountTest, OnlyAnExclusiveCreateOpensItsFileForAnExclusiveCreate) {
    // The name is missing at the look-up; another writer may still make it
    // before the file is: only the storage file's create can tell.
    environment_->SetListing(u"/c", {});
    struct Case {
        std::uint32_t flags;
        std::string opened;
    };
    // Each case names the single storage open that the flags must produce. Any exclusive create
    // uses OpenNewFile; a plain create of the missing name uses OpenFile with truncate, with or
    // without ZOVFS_OPEN_TRUNCATE.
    const Case kCases[] = {
        {ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, "OpenNewFile /c/new"},
        {ZOVFS_ACCESS_WRITE_ONLY | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE | ZOVFS_OPEN_TRUNCATE,
         "OpenNewFile /c/new"},
        {ZOVFS_ACCESS_READ_ONLY | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_EXCLUSIVE, "OpenNewFile /c/new"},
        {ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, "OpenFile /c/new truncate"},
        {ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_TRUNCATE, "OpenFile /c/new truncate"},
    };
    for (const Case& c : kCases) {
        environment_->ClearCalls();
        std::uint64_t fh = 0;
        ASSERT_TRUE(handler_->Open("c/new", c.flags, &fh).Succeeded()) << "flags 0x" << std::hex << c.flags;
        std::vector<std::string> opens;
        for (const std::string& call : environment_->Calls()) {
            // Keeps only the calls whose name starts with "Open", so the look-ups are ignored.
            if (call.compare(0, 4, "Open") == 0) opens.push_back(call);
        }
        EXPECT_EQ(opens, std::vector<std::string>{c.opened}) << "flags 0x" << std::hex << c.flags;
        EXPECT_TRUE(handler_->Close(fh).Succeeded());
        // Erases the entry the open made, so each case starts with c/new missing again.
        environment_->EraseEntry(u"/c/new");
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
