// Names with blanks, control bytes or non-characters in them, through the
// mounted library against the test bed's store (run under
// scripts/with-testbed; SWIFT_LISTING_LIMIT=3 makes every listing here take
// several pages). The store lists such names raw in its answers: a directory
// must list each one exactly as stored, page past a last name that ends in a
// blank, tell a directory holding only a blank-named file from an empty one,
// and keep taking new files. Every call completes exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount.h"
#include "tests/core/network/storage/backend/rio_dir/swift/linked_mount_test.h"
#include "tests/support/testbed.h"
#include "zovfs.h"

namespace ZovListedNames {
namespace {

using Network::Testing::Required;
using ZovMountTesting::Bytes;
using ZovMountTesting::Mount;

class ListedNamesTest : public ZovMountTesting::LinkedMountTest {
protected:
    void SetUp() override {
        Prepare("zov-names");
        swift_url_ = Required("SWIFT_URL");
        user_ = Required("TEMPAUTH_USER");
        key_ = Required("TEMPAUTH_KEY");
    }

    void TearDown() override {
        if (!swift_url_.empty() && !user_.empty() && !key_.empty()) RemoveStored(Config(true), files_, folders_);
        Conclude();
    }

    // A configuration of the home container; root: of the account's root.
    std::string Config(bool root = false) { return WriteConfig(V1Catalogue(swift_url_, user_, key_), root); }

    // Makes the folder and stores a small file under each name in it, in
    // the order given.
    void Fill(Mount& mount, const std::string& folder, const std::vector<std::string>& names) {
        ASSERT_EQ(mount.MakeDir(folder), ZOVFS_STATUS_OK) << "mkdir " << folder;
        folders_.push_back(folder);
        for (const std::string& name : names) {
            Store(mount, folder + "/" + name);
            if (HasFatalFailure()) return;
        }
    }

    // Creates the file (open-create first asks the store, by listing,
    // whether the name is taken) and writes a few bytes.
    void Store(Mount& mount, const std::string& path) {
        std::uint64_t fh = 0;
        ASSERT_EQ(mount.Open(path, ZOVFS_ACCESS_READ_WRITE | ZOVFS_OPEN_CREATE, &fh), ZOVFS_STATUS_OK)
            << "create " << ::testing::PrintToString(path);
        files_.push_back(path);
        EXPECT_EQ(mount.AppendAll(fh, Bytes(5, static_cast<std::uint32_t>(files_.size())), 5), ZOVFS_STATUS_OK);
        EXPECT_EQ(mount.Close(fh), ZOVFS_STATUS_OK);
    }

    // The folder lists exactly the names, each found again by stat; then a
    // new file goes into it and is listed too.
    void ExpectListedWholeAndTakingFiles(Mount& mount, const std::string& folder, std::vector<std::string> names) {
        ExpectListing(mount, folder, names);
        for (const std::string& name : names) {
            zovfs_stat_t st{};
            EXPECT_EQ(mount.Stat(folder + "/" + name, &st), ZOVFS_STATUS_OK)
                << "stat " << ::testing::PrintToString(name);
            EXPECT_EQ(st.size, 5u) << ::testing::PrintToString(name);
        }
        Store(mount, folder + "/new");
        names.push_back("new");
        ExpectListing(mount, folder, names);
    }

    void ExpectListing(Mount& mount, const std::string& folder, std::vector<std::string> names) {
        std::vector<std::string> listed;
        EXPECT_EQ(mount.ListNames(folder, &listed), ZOVFS_STATUS_OK) << "listing of " << folder;
        std::sort(listed.begin(), listed.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listed, names) << "the listing of " << folder;
    }

    std::string swift_url_;
    std::string user_;
    std::string key_;
    // Relative to the home container.
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
};

// Blanks doubled, leading or trailing, tabs, carriage returns and line
// feeds are part of a name; the last name of the folder ends in a blank, so
// the listing's marker must keep that blank to page past it.
TEST_F(ListedNamesTest, NamesWithBlanksAreListedExactlyAndTheirFolderTakesNewFiles) {
    const std::vector<std::string> kNames = {"a  b", " x", "tab\tb", "cr\rx", "nl\nx", "u  v ", "x "};
    {
        Mount mount(host_, Config());
        ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
        Fill(mount, "d", kNames);
        ASSERT_FALSE(HasFatalFailure());
        ExpectListedWholeAndTakingFiles(mount, "d", kNames);
    }
    // A fresh mount, whose listing starts from the store.
    Mount mount(host_, Config());
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    std::vector<std::string> names = kNames;
    names.push_back("new");
    ExpectListing(mount, "d", names);
}

// Control bytes and U+FFFE and U+FFFF, which the store keeps and lists raw.
TEST_F(ListedNamesTest, NamesWithControlBytesAndNonCharactersAreListedAndTheirFolderTakesNewFiles) {
    const std::vector<std::string> kNames = {"ctl\x01", "c\x1F\x0B", "x\xEF\xBF\xBE", "y\xEF\xBF\xBF"};
    Mount mount(host_, Config());
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    Fill(mount, "e", kNames);
    ASSERT_FALSE(HasFatalFailure());
    ExpectListedWholeAndTakingFiles(mount, "e", kNames);
}

// The store names a sub-directory twice in its listing, once in an
// attribute; control bytes and U+FFFE there must not make the parent
// unlistable either.
TEST_F(ListedNamesTest, SubdirectoriesWithControlBytesKeepTheirParentListable) {
    const std::vector<std::string> kFolders = {"s\x01", "t\xEF\xBF\xBE"};
    Mount mount(host_, Config());
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    ASSERT_EQ(mount.MakeDir("g"), ZOVFS_STATUS_OK);
    for (const std::string& name : kFolders) {
        ASSERT_EQ(mount.MakeDir("g/" + name), ZOVFS_STATUS_OK) << "mkdir " << ::testing::PrintToString(name);
        folders_.push_back("g/" + name);
    }
    folders_.push_back("g");
    Store(mount, "g/f");
    ASSERT_FALSE(HasFatalFailure());
    ExpectListing(mount, "g", {"s\x01", "t\xEF\xBF\xBE", "f"});
    Store(mount, "g/new");
    ExpectListing(mount, "g", {"s\x01", "t\xEF\xBF\xBE", "f", "new"});
}

// A folder whose only file is named with one blank is not empty: removing
// it is refused and the file stays.
TEST_F(ListedNamesTest, AFolderHoldingOnlyABlankNamedFileIsNotEmpty) {
    Mount mount(host_, Config());
    ASSERT_EQ(mount.status(), ZOVFS_STATUS_OK);
    Fill(mount, "f", {" "});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(mount.RemoveDir("f"), ZOVFS_STATUS_OK) << "rmdir of a folder that holds a file";
    zovfs_stat_t st{};
    EXPECT_EQ(mount.Stat("f/ ", &st), ZOVFS_STATUS_OK) << "the file is still there";
    ExpectListing(mount, "f", {" "});
}

}  // namespace
}  // namespace ZovListedNames
