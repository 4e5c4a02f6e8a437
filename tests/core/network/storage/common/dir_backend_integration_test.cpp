// The mount back end over the storage directory against the real object
// store of the test bed: the handler's operations driven directly, as the
// host's table drives them, on paths of a container made for each test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/backend/rio_dir/file_object.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"
#include "core/network/storage/common/dir.h"
#include "core/network/storage/common/task.h"
#include "tests/core/network/storage/common/dir_test_support.h"
#include "tests/core/network/storage/common/dir_testbed.h"

namespace Network {
namespace Storage {
namespace {

using Testing::Site;

// Maps success to "ok" and a failure to Site's text, so the expectations compare strings and a
// failure prints the whole error. The expected strings below show that text as the code, then the
// function and line.
std::string Result(const Common::Error& error) { return error.Succeeded() ? "ok" : Site(error); }

class StorageDirMountIntegrationTest : public Testing::StorageDirTestBed {
protected:
    void SetUp() override {
        StorageDirTestBed::SetUp();
        // The handler is made only when the test bed provided an environment.
        if (environment_ != nullptr) {
            // Mounts the directory rooted at "/" over the test bed's environment, with a task
            // manager of its own.
            handler_ = Backend::CreateMountHandler(MakePosixDir(environment_, u"/"), CreateTaskManager());
        }
    }

    void TearDown() override {
        if (handler_ != nullptr) {
            // Each test must close every handle it opens; a leaked handle fails the test here.
            EXPECT_FALSE(handler_->HasOpenHandles());
        }
        // Reset before the base TearDown, so the handler is gone before the test bed tears down
        // what it built.
        handler_.reset();
        StorageDirTestBed::TearDown();
    }

    // container_ is made by the test bed for each test, so tests never see each other's paths.
    std::string Path(const std::string& name) const { return "/" + container_ + "/" + name; }

    // Creates (or replaces) a file with the data through a handle.
    std::string WriteFile(const std::string& path, const std::string& data) {
        std::uint64_t fh = 0;
        const Common::Error opened =
            handler_->Open(path.c_str(), ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE | ZOVFS_OPEN_TRUNCATE, &fh);
        if (opened.Failed()) return "open " + Result(opened);
        zovfs_append_status_t status{};
        // The captured text is dropped; capturing only keeps the storage file's own lines out of
        // the test log.
        testing::internal::CaptureStderr();  // the storage file's own lines
        const Common::Error appended = handler_->GetFileObject(fh)->Append(data.data(), data.size(), 0, &status);
        // Runs even when the append failed, so no handle is left for the TearDown check. Errors
        // are reported in the order open, append, close.
        const Common::Error closed = handler_->Close(fh);
        testing::internal::GetCapturedStderr();
        if (appended.Failed()) return "append " + Result(appended);
        return closed.Failed() ? "close " + Result(closed) : "ok";
    }

    // "name:type name:type ..." of a listing through a handle, types as the
    // host sees them (1 file, 2 directory); or the error.
    std::string List(const std::string& path) {
        std::uint64_t dh = 0;
        const Common::Error opened = handler_->GetDirIterator(path.c_str(), &dh);
        if (opened.Failed()) return "opendir " + Result(opened);
        std::string text;
        std::vector<std::uint8_t> buffer(ZOVFS_READDIR_MIN_BUFFER);
        bool ended = false;
        // guard caps the loop at 100 ReadDir calls, so a listing that never yields its end record
        // cannot hang the test.
        for (int guard = 0; !ended && guard < 100; ++guard) {
            zovfs_readdir_status_t status{buffer.data(), buffer.size()};
            const Common::Error read = handler_->GetFileObject(dh)->ReadDir(&status);
            if (read.Failed()) {
                text += "readdir " + Result(read);
                break;
            }
            // Walks the records as packed here: the 2-byte name size is at offset 8, the type byte
            // at 10 and the name from 11, and the next record starts name_size bytes after that. A
            // record whose name size is 0 ends the listing.
            for (std::uint64_t at = 0; at + 10 <= status.size;) {
                std::uint16_t name_size = 0;
                // Copied with memcpy because a record may start at any byte offset.
                std::memcpy(&name_size, buffer.data() + at + 8, sizeof(name_size));
                if (name_size == 0) {
                    ended = true;
                    break;
                }
                const char* name = reinterpret_cast<const char*>(buffer.data() + at + 11);
                text += (text.empty() ? "" : " ") + std::string(name) + ":" + std::to_string(buffer[at + 10]);
                at += 11 + name_size;
            }
        }
        // Closed even after a readdir error, so the TearDown handle check still holds.
        EXPECT_TRUE(handler_->CloseDirIterator(dh).Succeeded());
        return text;
    }

    std::string StatSize(const std::string& path) {
        zovfs_stat_t stat;
        const Common::Error error = handler_->Stat(path.c_str(), &stat);
        // On success gives the size in decimal, so files are checked by their byte count.
        return error.Failed() ? Result(error) : std::to_string(stat.size);
    }

    std::unique_ptr<Backend::MountHandler> handler_;
};

TEST_F(StorageDirMountIntegrationTest, TheRootListsTheContainers) {
    // Padded with spaces so each find matches a whole "name:type" entry and not part of a longer
    // name.
    const std::string listing = " " + List("/") + " ";
    EXPECT_NE(listing.find(" " + container_ + ":2 "), std::string::npos) << listing;
    EXPECT_NE(listing.find(" " + chunks_ + ":2 "), std::string::npos) << listing;
}

TEST_F(StorageDirMountIntegrationTest, DirectoriesAndFilesAreMadeListedStatedAndRemoved) {
    ASSERT_EQ(Result(handler_->MakeDir(Path("hd").c_str())), "ok");
    EXPECT_EQ(List(Path("hd")), "");
    ASSERT_EQ(WriteFile(Path("hd/f"), "hello"), "ok");
    ASSERT_EQ(WriteFile(Path("hd/\xC3\xA9t\xC3\xA9"), "summer"), "ok");
    ASSERT_EQ(Result(handler_->MakeDir(Path("hd/sub").c_str())), "ok");
    // The expected order is the byte order of the names, so the UTF-8 name sorts after the ASCII
    // ones.
    EXPECT_EQ(List(Path("hd")), "f:1 sub:2 \xC3\xA9t\xC3\xA9:1");
    EXPECT_EQ(StatSize(Path("hd/f")), "5");
    EXPECT_EQ(StatSize(Path("hd/\xC3\xA9t\xC3\xA9")), "6");

    // The removal of a directory that is not empty must fail, and the directory must stay.
    EXPECT_EQ(Result(handler_->RemoveDir(Path("hd").c_str())), "0x40014 RemoveDirectory:180") << "not empty";
    EXPECT_EQ(Result(handler_->Unlink(Path("hd/f").c_str())), "ok");
    // After the unlink the file is gone for Stat.
    EXPECT_EQ(StatSize(Path("hd/f")), "0x40011 GetExact:226");
    EXPECT_EQ(Result(handler_->Unlink(Path("hd/\xC3\xA9t\xC3\xA9").c_str())), "ok");
    EXPECT_EQ(Result(handler_->RemoveDir(Path("hd/sub").c_str())), "ok");
    EXPECT_EQ(Result(handler_->RemoveDir(Path("hd").c_str())), "ok");
    EXPECT_EQ(StatSize(Path("hd")), "0x40011 GetExact:226");
    // Compares only the prefix, so just the code of the failed open is checked.
    EXPECT_EQ(List(Path("hd")).substr(0, 15), "opendir 0x40011");
}

TEST_F(StorageDirMountIntegrationTest, PathsThatNameNoFileGiveAnOpenErrorNeverTheEndOfAListing) {
    ASSERT_EQ(Result(handler_->MakeDir(Path("hd").c_str())), "ok");
    ASSERT_EQ(WriteFile(Path("f"), "f"), "ok");
    struct Case {
        std::string path;
        std::uint32_t flags;
        std::string expected;
    };
    // Each case names no file: the empty path, the root, a directory or a file with a trailing
    // '/', and a missing name with a trailing '/'. The flags decide which open step reports the
    // failure and with which code.
    const Case kCases[] = {
        {"", ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
        {"/", ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
        {"/", ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, "0x40007 OpenForReadAppend:506"},
        {Path("hd/"), ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
        {Path("hd/"), ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_TRUNCATE, "0x4000e OpenForReadAppend:499"},
        {Path("f/"), ZOVFS_ACCESS_READ_ONLY, "0x40007 OpenForRead:481"},
        {Path("nothing/"), ZOVFS_ACCESS_READ_ONLY, "0x2850002 OpenOrCreateFile:221"},
        {Path("nothing/"), ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, "0x4000e OpenForReadAppend:499"},
    };
    for (const Case& c : kCases) {
        std::uint64_t fh = 0;
        EXPECT_EQ(Result(handler_->Open(c.path.c_str(), c.flags, &fh)), c.expected)
            << "'" << c.path << "' with flags 0x" << std::hex << c.flags;
    }
    // Unlike Open, Stat accepts the root and gives it size 0.
    EXPECT_EQ(StatSize("/"), "0") << "the root is a directory";
    EXPECT_EQ(StatSize(""), "0");
    // Even the case with the create flag must not leave a file named "nothing" behind.
    EXPECT_FALSE(environment_->DoesFileExist(container_, "nothing")) << "no file made from 'nothing/'";
}

// Last: renaming files rests on the stored file's rename.
TEST_F(StorageDirMountIntegrationTest, FilesAreRenamedAndSafeRenamesKeepWhatExists) {
    ASSERT_EQ(WriteFile(Path("a"), "abc"), "ok");
    ASSERT_EQ(WriteFile(Path("keep"), "keep"), "ok");
    ASSERT_EQ(Result(handler_->Rename(Path("a").c_str(), Path("b").c_str())), "ok");
    EXPECT_EQ(StatSize(Path("b")), "3");
    EXPECT_EQ(StatSize(Path("a")), "0x40011 GetExact:226");
    // RenameSafe must refuse an existing target and leave it as it was.
    EXPECT_EQ(Result(handler_->RenameSafe(Path("b").c_str(), Path("keep").c_str())), "0x2850011 RenameSafe:190");
    EXPECT_EQ(Result(handler_->RenameSafe(Path("b").c_str(), Path("c").c_str())), "ok");
    EXPECT_EQ(StatSize(Path("c")), "3");
    // Only c and keep remain: a, b and their renames left nothing else behind.
    EXPECT_EQ(List("/" + container_), "c:1 keep:1");
}

}  // namespace
}  // namespace Storage
}  // namespace Network
