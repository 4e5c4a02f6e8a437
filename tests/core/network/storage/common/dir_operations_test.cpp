// The storage directory's operations on files and sub-directories over a
// scripted environment: opens through the stored-file adapters, removal,
// renaming, directories made and removed, the drive size and the fixed
// answers of the interface.
#include "core/network/storage/common/dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/network/storage/common/dir_test_support.h"
#include "tests/core/network/storage/common/scripted_environment.h"

namespace Network {
namespace Storage {
namespace {

using Calls = std::vector<std::string>;
using Testing::kListedObject;
using Testing::Listing;
using Testing::ScriptedEnvironment;
using Testing::Taken;

// Every test runs against a scripted environment that holds a store and logs each call. The tests
// check both the directory's error and the exact calls sent.
class StorageDirOperationsTest : public ::testing::Test {
protected:
    std::unique_ptr<PosixDir> Open(const std::u16string& path) { return MakePosixDir(environment_, path); }

    // The first bytes of the file, or "no file" with the directory's error.
    static std::string Read(file_object* file) {
        // A read-append adapter holds the reading faces twice: reach them
        // through its one rio_file face.
        i_file* input = dynamic_cast<rio_file*>(file);
        if (input == nullptr) input = dynamic_cast<ri_file*>(file);
        if (input == nullptr) return "no file";
        char buffer[64];
        std::uint64_t done = 0;
        // One read of up to 64 bytes is enough for the short contents used here, for example the 6
        // bytes of "stored".
        input->Read(buffer, sizeof(buffer), &done);
        return std::string(buffer, done);
    }

    // The environment is shared, so each directory made by Open uses the same store and call log
    // that the test inspects.
    std::shared_ptr<ScriptedEnvironment> environment_ = std::make_shared<ScriptedEnvironment>();
};

using Operation = std::function<file_object*(PosixDir&)>;

TEST_F(StorageDirOperationsTest, NamesWithoutALastComponentAreRefusedWithoutARequest) {
    struct Case {
        const char* what;
        std::u16string directory;
        Operation operation;
        std::string expected;
    };
    // Each maker wraps one call as an Operation. The calls that return nothing give nullptr, so
    // one check covers every case.
    const auto open_i = [](const char16_t* name) {
        return [=](PosixDir& d) -> file_object* { return d.OpenI(name, false); };
    };
    const auto open_io = [](const char16_t* name) {
        return [=](PosixDir& d) -> file_object* { return d.OpenIO(name, false); };
    };
    const auto open_o = [](const char16_t* name) {
        return [=](PosixDir& d) -> file_object* { return static_cast<o_dir&>(d).OpenO(name, true); };
    };
    const auto create_io = [](const char16_t* name) {
        return [=](PosixDir& d) -> file_object* { return d.CreateIO(name, false, nullptr); };
    };
    const auto remove = [](const char16_t* name) {
        return [=](PosixDir& d) -> file_object* {
            d.Remove(name);
            return nullptr;
        };
    };
    const auto rename = [](const char16_t* from, const char16_t* to) {
        return [=](PosixDir& d) -> file_object* {
            d.Rename(from, to);
            return nullptr;
        };
    };
    const auto make_dir = [](const char16_t* name) {
        return [=](PosixDir& d) -> file_object* {
            d.CreateDir(name, nullptr);
            return nullptr;
        };
    };
    const auto remove_dir = [](const char16_t* name) {
        return [=](PosixDir& d) -> file_object* {
            d.RemoveDir(name);
            return nullptr;
        };
    };
    // Every case names a directory, not a file, or names the root or a file renamed onto itself.
    // The expected error and its site come from resolving the name alone.
    const Case kCases[] = {
        {"create the root", u"/", create_io(u"/"), "0x4000e OpenForReadAppend:499"},
        {"open the root for writing", u"/", open_io(u"/"), "0x40007 OpenForReadAppend:506"},
        {"open the root's parent", u"/", open_i(u".."), "0x40007 OpenForRead:481"},
        {"remove the root", u"/", remove(u"/"), "0x40008 Remove:407"},
        {"rename the root", u"/", rename(u"/", u"/x"), "0x4000e Rename:424"},
        // A name that ends with '/' (or is empty, or ends with "." or "..")
        // names a directory: it never reaches a file of the same path.
        {"open the empty name", u"/", open_i(u""), "0x40007 OpenForRead:481"},
        {"open a name ending with /", u"/", open_i(u"c/f/"), "0x40007 OpenForRead:481"},
        {"write a name ending with /", u"/c", open_o(u"f/"), "0x40007 OpenForReadAppend:506"},
        {"create a name ending with /", u"/c", create_io(u"f/"), "0x4000e OpenForReadAppend:499"},
        {"create the empty name", u"/c", create_io(u""), "0x4000e OpenForReadAppend:499"},
        {"open a name ending with .", u"/c", open_io(u"f/."), "0x40007 OpenForReadAppend:506"},
        {"remove a name ending with /", u"/c", remove(u"f/"), "0x40008 Remove:407"},
        {"remove the directory itself", u"/c", remove(u"."), "0x40008 Remove:407"},
        {"rename a name ending with /", u"/c", rename(u"f/", u"g"), "0x4000e Rename:424"},
        {"rename onto itself", u"/c", rename(u"f", u"./f"), "0x40009 Rename:438"},
        {"rename onto itself by a longer way", u"/c", rename(u"d/../f", u"/c/f"), "0x40009 Rename:438"},
        {"rename onto the root from the root", u"/", rename(u"f", u"/"), "0x40009 Rename:438"},
        {"rename onto a name ending with /", u"/c", rename(u"f", u"g/"), "0x4000e Rename:431"},
        {"rename onto a directory's own name", u"/c", rename(u"f", u"d/."), "0x4000e Rename:431"},
        {"rename onto the directory itself", u"/c", rename(u"f", u"."), "0x4000e Rename:431"},
        // The mount's root is the account or the home container.
        {"make the root", u"/", make_dir(u"/"), "0x40013 CreateDir:452"},
        {"make the root as the directory itself", u"/", make_dir(u"."), "0x40013 CreateDir:452"},
        {"make the root from below", u"/c", make_dir(u"../"), "0x40013 CreateDir:452"},
        {"remove the root", u"/", remove_dir(u"/"), "0x40014 RemoveDir:463"},
        {"remove the root by the empty name", u"/", remove_dir(u""), "0x40014 RemoveDir:463"},
        {"remove the root from below", u"/c/d", remove_dir(u"../.."), "0x40014 RemoveDir:463"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The call log is cleared for each case, so the check that nothing was sent covers only
        // this case.
        environment_->ClearCalls();
        // /c/f is stored again for each case, so a refusal cannot come from the file being
        // missing.
        environment_->store().Put(u"/c/f", "data");
        // Each case gets a new directory, so no error carries over from the case before.
        auto directory = Open(c.directory);
        std::unique_ptr<file_object> file(c.operation(*directory));
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(Taken(*directory), c.expected);
        // An empty log shows that these names are refused before any request is sent.
        EXPECT_EQ(environment_->Calls(), Calls{}) << "nothing sent";
    }
}

TEST_F(StorageDirOperationsTest, FilesOpenThroughTheAdaptersAtTheResolvedPath) {
    environment_->store().Put(u"/c/d/f", "stored");
    auto directory = Open(u"/c/d");
    struct Case {
        const char* what;
        Operation operation;
        std::string opened;
    };
    // Four forms all resolve to /c/d/f. For example, "../d/f" from /c/d goes up to /c and back
    // down.
    const Case kCases[] = {
        {"for reading", [](PosixDir& d) -> file_object* { return d.OpenI(u"f", true); }, "OpenFile /c/d/f"},
        {"for reading and appending", [](PosixDir& d) -> file_object* { return d.OpenIO(u"./f", true); },
         "OpenFile /c/d/f"},
        {"for writing", [](PosixDir& d) -> file_object* { return static_cast<o_dir&>(d).OpenO(u"../d/f", true); },
         "OpenFile /c/d/f"},
        {"by an absolute name", [](PosixDir& d) -> file_object* { return d.OpenI(u"/c/d/f", true); },
         "OpenFile /c/d/f"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        environment_->ClearCalls();
        std::unique_ptr<file_object> file(c.operation(*directory));
        ASSERT_NE(file, nullptr) << Taken(*directory);
        EXPECT_EQ(Taken(*directory), "ok");
        EXPECT_EQ(Read(file.get()), "stored");
        // Each form makes exactly one plain OpenFile call, without the truncate flag that creating
        // adds.
        EXPECT_EQ(environment_->Calls(), Calls{c.opened});
    }
}

TEST_F(StorageDirOperationsTest, CreatingMakesTheFileAndAMissingOneDoesNotOpen) {
    auto directory = Open(u"/c");
    // Creating opens the file with truncate. The written bytes reach the store only after the
    // flush.
    std::unique_ptr<rio_file> made(directory->CreateIO(u"new", true, nullptr));
    ASSERT_NE(made, nullptr) << Taken(*directory);
    std::uint64_t done = 0;
    made->Write("abc", 3, &done);
    made->Flush();
    EXPECT_EQ(environment_->store().Data(u"/c/new"), "abc");
    EXPECT_EQ(environment_->Calls(), Calls{"OpenFile /c/new truncate"});

    // When a missing file fails to open, the error comes from the adapter's read and is copied
    // into the directory.
    EXPECT_EQ(directory->OpenI(u"missing", true), nullptr);
    EXPECT_EQ(Taken(*directory), "0x40011 Read:1") << "the adapter's error, stored in the directory";
    EXPECT_EQ(directory->OpenIO(u"missing", true), nullptr);
    EXPECT_EQ(Taken(*directory), "0x40011 Read:1");
}

TEST_F(StorageDirOperationsTest, EntriesOfAWalkOpenByTheirFullPaths) {
    // The listing and the entry's values are scripted, so the walk of /c yields f without any
    // stored listing.
    environment_->SetListing(u"/c", Listing({{u"f", kListedObject}}));
    environment_->SetEntry(u"/c/f", {kEntryRegular, 6, 6, 1});
    environment_->store().Put(u"/c/f", "stored");
    auto directory = Open(u"/c");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator());
    ASSERT_NE(iterator, nullptr);
    std::unique_ptr<file_identifier> id(iterator->GetIdentifier());
    ASSERT_NE(id, nullptr);

    // The other forms go to the directory at the entry's path.
    auto other = Open(u"/elsewhere");
    std::unique_ptr<file_object> by_iterator(other->OpenI(iterator.get(), true));
    EXPECT_EQ(Read(by_iterator.get()), "stored");
    std::unique_ptr<file_object> by_id(other->OpenIO(id.get(), true));
    EXPECT_EQ(Read(by_id.get()), "stored");
    std::unique_ptr<file_object> written(other->OpenO(iterator.get(), true));
    EXPECT_NE(written, nullptr);
    // Opened as a directory, the file entry's path is kept with a trailing '/'. All four opens
    // leave the error at "ok".
    std::unique_ptr<rio_dir> as_directory(other->OpenDir(id.get()));
    ASSERT_NE(as_directory, nullptr);
    EXPECT_EQ(ToUtf8(as_directory->GetFullPath()), "/c/f/");
    EXPECT_EQ(Taken(*other), "ok");

    // Entries of another kind of directory are not understood.
    the_identifier foreign(u"f", nullptr, 0);
    EXPECT_EQ(other->OpenI(&foreign, true), nullptr);
    EXPECT_EQ(Taken(*other), "0x4001f EntryPath:150");
}

TEST_F(StorageDirOperationsTest, RemovalRenamingAndDirectoriesMapOntoThePathOperations) {
    struct Case {
        const char* what;
        std::function<void(PosixDir&)> operation;
        std::string call;
    };
    const Case kCases[] = {
        {"remove", [](PosixDir& d) { d.Remove(u"f"); }, "RemoveFile /c/f"},
        {"rename", [](PosixDir& d) { d.Rename(u"f", u"../g/h"); }, "RenameFile /c/f /g/h"},
        {"rename onto the root", [](PosixDir& d) { d.Rename(u"f", u"/"); }, "RenameFile /c/f /"},
        {"make a directory", [](PosixDir& d) { d.CreateDir(u"n", nullptr); }, "MakeDirectory /c/n"},
        {"make the directory itself", [](PosixDir& d) { d.CreateDir(u".", nullptr); }, "MakeDirectory /c"},
        {"remove a directory", [](PosixDir& d) { d.RemoveDir(u"n/"); }, "RemoveDirectory /c/n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new environment, so the failure injected below does not reach the next
        // case.
        auto environment = std::make_shared<ScriptedEnvironment>();
        auto directory = MakePosixDir(environment, u"/c");
        // A success leaves no error behind, whatever was stored before.
        directory->last_error() = Common::MakeFileError(0x40001, Common::MakeErrorLocation("tests", "Earlier", 1));
        c.operation(*directory);
        EXPECT_EQ(Taken(*directory), "ok");
        EXPECT_EQ(environment->Calls(), Calls{c.call});

        // The environment's errors reach the caller unchanged.
        environment->Fail(c.call.substr(0, c.call.find(' ')), u"", 0x40014);
        c.operation(*directory);
        EXPECT_EQ(Taken(*directory), "0x40014 Injected:1");
    }
}

TEST_F(StorageDirOperationsTest, TheDriveSizeIsTheEnvironmentsOrAllOnes) {
    auto directory = Open(u"/");
    // The outputs start at 1, 2 and 3, so the check shows that every one was overwritten.
    std::uint64_t sizes[3] = {1, 2, 3};
    directory->GetDriveSize(&sizes[0], &sizes[1], &sizes[2]);
    // With no answer scripted, all three sizes are set to all ones and the refusal is stored.
    for (std::uint64_t size : sizes) EXPECT_EQ(size, ~std::uint64_t{0});
    EXPECT_EQ(Taken(*directory), "0x4000e GetDriveSize:1");

    // Once sizes are scripted, they pass through unchanged and the error is cleared.
    environment_->AnswerDriveSize(10, 20, 30);
    directory->GetDriveSize(&sizes[0], &sizes[1], &sizes[2]);
    EXPECT_EQ(sizes[0], 10u);
    EXPECT_EQ(sizes[1], 20u);
    EXPECT_EQ(sizes[2], 30u);
    EXPECT_EQ(Taken(*directory), "ok");
}

TEST_F(StorageDirOperationsTest, TheDirectoryAnswersItsKindSeparatorAndFullPath) {
    auto root = Open(u"/");
    auto nested = Open(u"/a/b/");
    EXPECT_EQ(root->GetDirType(), 132u);
    EXPECT_EQ(root->GetSeparator(), u'/');
    EXPECT_TRUE(root->IsSeparator(u'/'));
    EXPECT_FALSE(root->IsSeparator(u'\\'));
    // GetFullPath keeps the trailing '/', while path() drops it, so "/a/b/" becomes "/a/b".
    EXPECT_EQ(ToUtf8(root->GetFullPath()), "/");
    EXPECT_EQ(ToUtf8(nested->GetFullPath()), "/a/b/");
    EXPECT_EQ(ToUtf8(nested->path()), "/a/b");
    std::unique_ptr<rio_dir> self(nested->OpenSelf());
    ASSERT_NE(self, nullptr);
    // The directory and the directory opened by OpenSelf compare equal, and none of these answers
    // sends a call.
    EXPECT_EQ(nested->CompareDir(self.get()), 0u);
    EXPECT_EQ(environment_->Calls(), Calls{});
}

}  // namespace
}  // namespace Storage
}  // namespace Network
