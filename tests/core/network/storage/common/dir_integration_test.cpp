// The storage directory against the real object store of the test bed
// (scripts/with-testbed; listings paged by SWIFT_LISTING_LIMIT entries): the
// account's containers at the root, walks over many pages with one HEAD per
// object, the cache across walks, directories with and without marker
// objects, files through the adapters, and the removal of directories.
#include "core/network/storage/common/dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/network/storage/common/dir_test_support.h"
#include "tests/core/network/storage/common/dir_testbed.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace {

using Testing::Describe;
using Testing::Site;
using Testing::Taken;

// Each test gets the test bed's connection, with its test container, its chunk container and the
// recorded HTTP requests, plus root_, a storage directory mounted at "/" whose entries are the
// account's containers.
class StorageDirIntegrationTest : public Testing::StorageDirTestBed {
protected:
    void SetUp() override {
        // The base SetUp runs first because it creates environment_. root_ is only made when that
        // environment exists.
        StorageDirTestBed::SetUp();
        if (environment_ != nullptr) root_ = MakePosixDir(environment_, u"/");
    }

    // Each entry of a walk: name (UTF-8) -> "{type,size,allocated,time}".
    static std::map<std::string, DirEntry> WalkAll(i_dir::iterator& iterator, std::vector<std::string>* order) {
        std::map<std::string, DirEntry> entries;
        // The walk goes on until the iterator reports failure. A correct walk ends only because it
        // runs out of entries, which the check after the loop asserts.
        while (!iterator.failed()) {
            const std::string name = ToUtf8(iterator.GetName());
            order->push_back(name);
            entries[name] = DirEntry{iterator.GetType(), static_cast<std::int64_t>(iterator.GetSize()),
                                     static_cast<std::int64_t>(iterator.GetAllocatedSize()),
                                     iterator.GetModificationTime()};
            // Next is called only after the current entry's values are read, so the map never
            // takes a value from the next entry.
            iterator.Next();
        }
        // Any error other than EndOfFile means the walk stopped early, for example on a failed
        // page.
        EXPECT_EQ(iterator.last_error().Code(), Common::FileErrorCode::EndOfFile)
            << Common::ErrorToString(iterator.last_error());
        return entries;
    }

    // Appends through the adapter and flushes; the count written.
    static std::uint64_t Write(rio_file& file, const std::string& data) {
        std::uint64_t done = 0;
        // The storage file writes its own lines to stderr. They are captured here and thrown away
        // on the line after the flush.
        testing::internal::CaptureStderr();  // the storage file's own lines
        file.Write(data.data(), data.size(), &done);
        // The flush commits the appended bytes. Reads stop at the committed size, so a later
        // ReadAll sees the data only after this.
        file.Flush();
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(file.failed()) << Common::ErrorToString(file.last_error());
        return done;
    }

    // Everything the file holds, or "no file"; releases it.
    static std::string ReadAll(i_file* opened) {
        // The unique_ptr takes ownership at once, so the opened file is released on every return
        // path.
        std::unique_ptr<i_file> file(opened);
        if (file == nullptr) return "no file";
        std::string bytes;
        char buffer[4096];
        // The loop reads 4096 bytes at a time until a read returns 0. For example, "hello world"
        // comes back as one 11-byte read and then a 0-byte read.
        for (;;) {
            std::uint64_t done = 0;
            file->Read(buffer, sizeof(buffer), &done);
            // Each read must also succeed. A read that fails and returns 0 bytes ends the loop,
            // but the failure is still reported.
            EXPECT_FALSE(file->failed()) << Common::ErrorToString(file->last_error());
            if (done == 0) break;
            bytes.append(buffer, done);
        }
        return bytes;
    }

    // This is the directory at the account's root, shared by the tests that list or make
    // containers.
    std::unique_ptr<PosixDir> root_;
};

TEST_F(StorageDirIntegrationTest, TheRootListsTheAccountsContainersTheChunkContainerToo) {
    // The request log is cleared so that the HEAD count below covers only this walk.
    http_->Clear();
    std::unique_ptr<i_dir::iterator> iterator(root_->GetIterator());
    ASSERT_NE(iterator, nullptr) << Taken(*root_);
    std::vector<std::string> order;
    const auto entries = WalkAll(*iterator, &order);
    // Both containers the bed uses must appear. A container has no size and no time, so it is
    // described with -1 sizes and time 0, and 128 is the directory type that the next loop asserts
    // for every entry.
    for (const std::string& container : {container_, chunks_}) {
        const auto found = entries.find(container);
        ASSERT_NE(found, entries.end()) << container;
        EXPECT_EQ(Describe(found->second), "{128,-1,-1,0}") << container;
    }
    for (const auto& entry : entries) EXPECT_EQ(entry.second.type, kEntryDirectory) << entry.first;
    // Container entries come from the account listing alone, so no HEAD request is sent for them.
    EXPECT_EQ(http_->Count("HEAD", ""), 0) << "containers cost no look-up";
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(StorageDirIntegrationTest, DirectoriesMadeAreListedAndFound) {
    // Mounted places "made" inside the test's container. There, making a directory writes a marker
    // object whose name ends with '/'.
    root_->CreateDir(Mounted("made").c_str(), nullptr);
    ASSERT_EQ(Taken(*root_), "ok");
    EXPECT_TRUE(environment_->DoesFileExist(container_, "made/")) << "its marker object";
    // The empty name opens the container itself, and GetIterator with a name then looks up that
    // one entry.
    std::unique_ptr<rio_dir> container(root_->OpenDir(Mounted("").c_str()));
    std::unique_ptr<i_dir::iterator> made(container->GetIterator(u"made"));
    ASSERT_NE(made, nullptr) << Taken(*container);
    EXPECT_EQ(made->GetType(), kEntryDirectory);

    // A new directory holds nothing: its walk is at its end at once.
    std::unique_ptr<rio_dir> inside(container->OpenDir(u"made"));
    std::unique_ptr<i_dir::iterator> empty(inside->GetIterator());
    ASSERT_NE(empty, nullptr) << Taken(*inside);
    // The iterator of an empty directory is not null. It already carries the end-of-walk error at
    // its first step.
    EXPECT_EQ(Site(empty->last_error()), "0x40002 Iterator:48");

    // At the root, a name makes a container.
    const std::string other = Testing::RandomName("zov-dir-");
    // The name is recorded in containers_ before the container is made, so the fixture's list
    // already holds it if an assertion below fails.
    containers_.push_back(other);
    root_->CreateDir(Utf8ToUtf16(other).c_str(), nullptr);
    ASSERT_EQ(Taken(*root_), "ok");
    EXPECT_TRUE(environment_->DoesContainerExist(other));
}

TEST_F(StorageDirIntegrationTest, ADirectoryOfManyPagesIsWalkedWholeWithOneHeadPerObjectOnce) {
    // Names beyond ASCII on both sides of page boundaries, a
    // pseudo-directory without marker, and the directory's own marker.
    const std::vector<std::string> objects = {
        "a", "b c", "z", "\xC3\xA9", "\xC3\xBC", "\xCE\xA9", "\xD0\xB1", "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xED\x95\x9C", "\xF0\x9F\x99\x82",
    };
    // This is the directory's own marker. The expected order below leaves it out, so the walk must
    // skip it.
    Put(container_ + "/big/");
    // Each object holds "data of " followed by its name, so sizes differ: "a" gives 9 bytes and
    // the 4-byte emoji gives 12.
    for (const std::string& name : objects) Put(container_ + "/big/" + name, "data of " + name);
    // This makes "sub" a pseudo-directory with no marker, known only through the listing.
    Put(container_ + "/big/sub/x", "x");

    auto directory = MakePosixDir(environment_, Mounted("big"));
    http_->Clear();
    std::unique_ptr<i_dir::iterator> first(directory->GetIterator());
    ASSERT_NE(first, nullptr) << Taken(*directory);
    std::vector<std::string> order;
    const auto walked = WalkAll(*first, &order);
    // The first iterator is released before any changes, so that only the directory object is
    // carried between the two walks.
    first.reset();

    std::vector<std::u16string> expected16;
    for (const std::string& name : objects) expected16.push_back(Utf8ToUtf16(name));
    expected16.push_back(u"sub");
    // The walk orders names by UTF-16 code units, so the expected list is sorted as UTF-16 and
    // then converted back for comparison.
    std::sort(expected16.begin(), expected16.end());  // by 16-bit units
    std::vector<std::string> expected;
    for (const std::u16string& name : expected16) expected.push_back(ToUtf8(name));
    EXPECT_EQ(order, expected);
    for (const std::string& name : objects) {
        const DirEntry& entry = walked.at(name);
        EXPECT_EQ(entry.type, kEntryRegular) << name;
        EXPECT_EQ(entry.size, static_cast<std::int64_t>(("data of " + name).size())) << name;
        EXPECT_GT(entry.modification_time, 0) << name;
    }
    EXPECT_EQ(Describe(walked.at("sub")), "{128,-1,-1,0}");
    // There is one HEAD for each of the 10 data objects, and none for the marker or for "sub",
    // which have no object of their own here.
    EXPECT_EQ(http_->Count("HEAD", container_), static_cast<int>(objects.size())) << "one per object";
    const std::string limit = Network::Testing::Optional("SWIFT_LISTING_LIMIT");
    if (!limit.empty()) {
        const int per_page = std::stoi(limit);
        // The listing holds 12 names: 10 objects, the marker and sub/x. With a limit of 3 that is
        // at least 12/3 = 4 GETs. Integer division makes this a lower bound.
        EXPECT_GE(http_->Count("GET", container_), static_cast<int>((objects.size() + 2) / per_page))
            << "the listing took every page";
    }

    // Two objects leave the store and one arrives: the second walk of the
    // same object drops the two, looks up only the new one and keeps what
    // the first walk read.
    Delete(container_ + "/big/z");
    Delete(container_ + "/big/\xD0\xB1");
    Put(container_ + "/big/new", "new");
    http_->Clear();
    // The second walk comes from the same directory object, which keeps what the first walk read.
    std::unique_ptr<i_dir::iterator> second(directory->GetIterator());
    ASSERT_NE(second, nullptr) << Taken(*directory);
    std::vector<std::string> second_order;
    const auto rewalked = WalkAll(*second, &second_order);
    EXPECT_EQ(rewalked.count("z"), 0u);
    EXPECT_EQ(rewalked.count("\xD0\xB1"), 0u);
    ASSERT_EQ(rewalked.count("new"), 1u);
    EXPECT_EQ(rewalked.at("new").size, 3);
    // The first walk had 11 entries. Removing 2 and adding 1 leaves 10.
    EXPECT_EQ(rewalked.size(), walked.size() - 1);
    for (const auto& entry : rewalked) {
        if (entry.first == "new") continue;
        // Unchanged entries must be described exactly as before, which shows their values were
        // reused rather than read again.
        EXPECT_EQ(Describe(entry.second), Describe(walked.at(entry.first))) << entry.first;
    }
    // Only "new" lacks a cached entry, so it is the one object looked up.
    EXPECT_EQ(http_->Count("HEAD", container_), 1) << "only the new object";
}

TEST_F(StorageDirIntegrationTest, PseudoDirectoriesWithoutMarkersAreFoundThroughListings) {
    // Only the deepest object exists. Neither p nor p/q has a marker.
    Put(container_ + "/p/q/r", "r");
    std::unique_ptr<rio_dir> container(root_->OpenDir(Mounted("").c_str()));

    // "p" is found as a directory even though no object has that name, because names listed under
    // "p/" reveal it.
    std::unique_ptr<i_dir::iterator> p(container->GetIterator(u"p"));
    ASSERT_NE(p, nullptr) << Taken(*container);
    EXPECT_EQ(p->GetType(), kEntryDirectory);
    std::unique_ptr<i_dir::iterator> q(container->GetIterator(u"p/q"));
    ASSERT_NE(q, nullptr) << Taken(*container);
    EXPECT_EQ(q->GetType(), kEntryDirectory);
    std::unique_ptr<i_dir::iterator> r(container->GetIterator(u"p/q/r"));
    ASSERT_NE(r, nullptr) << Taken(*container);
    // The object r holds one byte, so its description starts with type 0 and size 1.
    EXPECT_EQ(Testing::Current(*r).substr(0, 5), "{0,1,");

    std::unique_ptr<rio_dir> pq(container->OpenDir(u"p/q"));
    std::unique_ptr<i_dir::iterator> walk(pq->GetIterator());
    ASSERT_NE(walk, nullptr) << Taken(*pq);
    EXPECT_EQ(ToUtf8(walk->GetName()), "r");

    // Nothing at all under a name: missing, as a name and as a directory.
    EXPECT_EQ(container->GetIterator(u"p/none"), nullptr);
    EXPECT_EQ(Taken(*container), "0x40011 GetExact:226");
    std::unique_ptr<rio_dir> none(container->OpenDir(u"none"));
    // Opening a directory sends no request. The missing name shows up only when a walk is asked
    // for.
    ASSERT_NE(none, nullptr) << "opening sends nothing";
    EXPECT_EQ(none->GetIterator(), nullptr);
    EXPECT_EQ(Taken(*none).substr(0, 7), "0x40011");

    // A directory seen from its parent.
    std::unique_ptr<i_dir::iterator> self(pq->GetSelfIterator());
    ASSERT_NE(self, nullptr) << Taken(*pq);
    EXPECT_EQ(ToUtf8(self->GetName()), "q");
    EXPECT_EQ(self->GetType(), kEntryDirectory);
}

TEST_F(StorageDirIntegrationTest, FilesAreCreatedOpenedAndRemovedThroughTheDirectory) {
    std::unique_ptr<rio_dir> container(root_->OpenDir(Mounted("").c_str()));
    // This writes the marker "d/". The last check in this test shows that no object "d" is ever
    // made.
    container->CreateDir(u"d", nullptr);
    ASSERT_EQ(Taken(*container), "ok");
    const char16_t* name = u"d/\u00e9t\u00e9.txt";
    {
        // The scope closes the created file before it is read back.
        std::unique_ptr<rio_file> made(container->CreateIO(name, false, nullptr));
        ASSERT_NE(made, nullptr) << Taken(*container);
        EXPECT_EQ(Write(*made, "hello"), 5u);
    }
    EXPECT_EQ(ReadAll(container->OpenI(name, false)), "hello");

    std::unique_ptr<rio_dir> d(container->OpenDir(u"d"));
    std::unique_ptr<i_dir::iterator> entry(d->GetIterator());
    ASSERT_NE(entry, nullptr) << Taken(*d);
    // The walk returns the name as stored, which here is é encoded in UTF-8 as C3 A9.
    EXPECT_EQ(ToUtf8(entry->GetName()), "\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(entry->GetSize(), 5u);
    {
        // Through the walk's entry: appended at the end.
        std::unique_ptr<rio_file> more(container->OpenIO(entry.get(), false));
        ASSERT_NE(more, nullptr) << Taken(*container);
        more->SeekEnd(0);
        EXPECT_EQ(Write(*more, " world"), 6u);
    }
    // The identifier holds the full path, so root_, a different directory, can open the file
    // through it.
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    ASSERT_NE(id, nullptr);
    // The two writes, 5 bytes and then 6, give the 11-byte "hello world".
    EXPECT_EQ(ReadAll(root_->OpenI(id.get(), false)), "hello world");

    container->Remove(name);
    EXPECT_EQ(Taken(*container), "ok");
    EXPECT_EQ(container->GetIterator(name), nullptr);
    EXPECT_EQ(Taken(*container), "0x40011 GetExact:226");
    EXPECT_EQ(container->OpenI(name, false), nullptr);
    EXPECT_EQ(Taken(*container).substr(0, 7), "0x40011");
    // A name ending in '/' names a directory, so CreateIO refuses it.
    EXPECT_EQ(container->CreateIO(u"d/", false, nullptr), nullptr) << "a name ending with '/' makes no file";
    EXPECT_EQ(Taken(*container), "0x4000e OpenForReadAppend:499");
    EXPECT_FALSE(environment_->DoesFileExist(container_, "d"));
}

TEST_F(StorageDirIntegrationTest, DirectoriesGoOnlyWhenEmptyAndContainersAlsoForAnAdministrator) {
    std::unique_ptr<rio_dir> container(root_->OpenDir(Mounted("").c_str()));
    // The administrator's root has its own environment but sees the same containers.
    auto administrator_root = MakePosixDir(AdministratorEnvironment(), u"/");
    std::unique_ptr<rio_dir> as_administrator(administrator_root->OpenDir(Mounted("").c_str()));

    container->CreateDir(u"full", nullptr);
    ASSERT_EQ(Taken(*container), "ok");
    Put(container_ + "/full/f", "f");
    // "bare" exists only because of f. It has no marker.
    Put(container_ + "/bare/f", "f");  // a pseudo-directory without marker
    // A directory with contents is refused the same way whether or not it has a marker, even for
    // the administrator.
    for (const char16_t* name : {u"full", u"bare"}) {
        container->RemoveDir(name);
        EXPECT_EQ(Taken(*container), "0x40014 RemoveDirectory:180") << ToUtf8(name);
        as_administrator->RemoveDir(name);
        EXPECT_EQ(Taken(*as_administrator), "0x40014 RemoveDirectory:180") << ToUtf8(name) << " even so";
    }
    // Once its content is deleted, only the marker of "full" is left, and removing the directory
    // succeeds.
    Delete(container_ + "/full/f");
    container->RemoveDir(u"full");
    EXPECT_EQ(Taken(*container), "ok");
    EXPECT_EQ(container->GetIterator(u"full"), nullptr);
    EXPECT_EQ(Taken(*container), "0x40011 GetExact:226");

    // A container that holds objects: refused to a user by the directory,
    // to an administrator by the store itself.
    const std::string other = NewContainer();
    Put(other + "/o", "o");
    const std::u16string name = Utf8ToUtf16(other);
    // The user is refused by the directory itself, at the same site as non-empty directories. The
    // administrator is checked only for the code, since that refusal comes from the store.
    root_->RemoveDir(name.c_str());
    EXPECT_EQ(Taken(*root_), "0x40014 RemoveDirectory:180");
    administrator_root->RemoveDir(name.c_str());
    EXPECT_EQ(Taken(*administrator_root).substr(0, 7), "0x40014");
    EXPECT_TRUE(environment_->DoesContainerExist(other));
    Delete(other + "/o");
    // With its only object deleted, the container is removed.
    root_->RemoveDir(name.c_str());
    EXPECT_EQ(Taken(*root_), "ok");
    EXPECT_FALSE(environment_->DoesContainerExist(other));
}

// Last: renaming files rests on the stored file's rename.
TEST_F(StorageDirIntegrationTest, FilesAreRenamedAndNeverOntoThemselves) {
    std::unique_ptr<rio_dir> container(root_->OpenDir(Mounted("").c_str()));
    {
        std::unique_ptr<rio_file> made(container->CreateIO(u"from", false, nullptr));
        ASSERT_NE(made, nullptr) << Taken(*container);
        EXPECT_EQ(Write(*made, "abc"), 3u);
    }
    // "./from" resolves to the same path as "from", so the rename is refused.
    container->Rename(u"from", u"./from");
    EXPECT_EQ(Taken(*container), "0x40009 Rename:438");
    container->Rename(u"from", u"to");
    ASSERT_EQ(Taken(*container), "ok");
    // The data moved with the name, and the old name is then missing.
    EXPECT_EQ(ReadAll(container->OpenI(u"to", false)), "abc");
    EXPECT_EQ(container->GetIterator(u"from"), nullptr);
    EXPECT_EQ(Taken(*container), "0x40011 GetExact:226");
}

}  // namespace
}  // namespace Storage
}  // namespace Network
