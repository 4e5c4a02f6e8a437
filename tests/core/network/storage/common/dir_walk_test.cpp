// The storage directory's listings over a scripted environment: walks of
// whole directories with the entries they complete, single names looked up,
// the cache kept across walks (also by two walks at once), and the names a
// listing must not hand on.
#include "core/network/storage/common/dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/trace.h"
#include "tests/core/network/storage/common/dir_test_support.h"
#include "tests/core/network/storage/common/scripted_environment.h"

namespace Network {
namespace Storage {
namespace {

using Calls = std::vector<std::string>;
using Testing::kListedFolder;
using Testing::kListedObject;
using Testing::Listing;
using Testing::ScriptedEnvironment;
using Testing::Site;
using Testing::Taken;
using Testing::Walk;

// Each test gets a fresh ScriptedEnvironment, whose call log shows which requests the directory
// sent and in what order.
class StorageDirWalkTest : public ::testing::Test {
protected:
    // Opening only builds the object over the fixture's environment; it sends no request, as
    // OpeningADirectorySendsNothingAndItsAbsenceShowsAtItsListing checks.
    std::unique_ptr<PosixDir> Open(const std::u16string& path) { return MakePosixDir(environment_, path); }

    // Shared by every directory a test opens, so call logs and listings set on it apply to all of
    // them.
    std::shared_ptr<ScriptedEnvironment> environment_ = std::make_shared<ScriptedEnvironment>();
};

// Keeps the trace lines made while it is installed.
class TraceRecorder final : public Common::TraceSink {
public:
    // Installs itself as the trace sink for its whole lifetime and uninstalls on destruction, so
    // only traces made inside its scope are kept.
    TraceRecorder() { Common::SetTraceSink(this); }
    ~TraceRecorder() override { Common::SetTraceSink(nullptr); }

    // Only the message text is kept; the numeric arguments are ignored. The lock lets traces
    // arrive from any thread.
    void WriteMessage(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, const char16_t* text) override {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(ToUtf8(text));
    }
    // Errors sent to the sink are not recorded.
    void WriteError(std::uint64_t, std::uint32_t, const Common::Error&) override {}

    // Returns a copy made under the lock, so the caller can inspect it while tracing goes on.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An empty listing still yields an iterator, already past its end. The end is the iterator's
// error, not the directory's, and Next leaves it unchanged. Exactly one ReadDirectory is sent.
TEST_F(StorageDirWalkTest, AnEmptyDirectoryGivesAnIteratorAlreadyAtItsEnd) {
    environment_->SetListing(u"/c/d", {});
    auto directory = Open(u"/c/d");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator());
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(Taken(*directory), "ok") << "the end of an empty listing is no error";
    EXPECT_EQ(iterator->GetName(), nullptr);
    EXPECT_EQ(Site(iterator->last_error()), "0x40002 Iterator:48");
    EXPECT_STREQ(iterator->last_error().Location().file, "core/network/storage/common/dir");
    iterator->Next();
    EXPECT_EQ(Site(iterator->last_error()), "0x40002 Iterator:48") << "the end stays";
    EXPECT_EQ(iterator->GetIdentifier(), nullptr);
    EXPECT_EQ(environment_->Calls(), Calls{"ReadDirectory /c/d"});
}

TEST_F(StorageDirWalkTest, AFailingListingGivesNoIteratorAndItsError) {
    struct Case {
        // With zero no listing is set, so the scripted environment's own failure for an unknown
        // path is what the directory must report.
        Common::ErrorCode injected;  // 0: nothing stored under the path
        std::string expected;
    };
    const Case kCases[] = {
        {0, "0x40011 ReadDirectory:1"},
        {0x2800503, "0x2800503 Injected:1"},
        {0x2260007, "0x2260007 Injected:1"},
    };
    // Each case uses its own environment so that a failure injected in one case cannot affect the
    // next.
    for (const Case& c : kCases) {
        auto environment = std::make_shared<ScriptedEnvironment>();
        // The listing exists, so the error seen comes from the injected failure and not from the
        // path being absent.
        if (c.injected != 0) {
            environment->SetListing(u"/c/none", {});
            environment->Fail("ReadDirectory", u"/c/none", c.injected);
        }
        auto directory = MakePosixDir(environment, u"/c/none");
        EXPECT_EQ(directory->GetIterator(), nullptr);
        EXPECT_EQ(Taken(*directory), c.expected);
    }
}

// Objects listed as not yet read are completed by one GetEntry each, and listed folders are never
// looked up. "c" has no entry, so its look-up finds nothing and the walk skips it rather than
// stopping. In "a{0,5,8,77}" the type, size, allocated size and time come from SetEntry.
TEST_F(StorageDirWalkTest, AWalkCompletesEachObjectOnceAndPassesOverVanishedOnes) {
    environment_->SetListing(u"/c/d", Listing({{u"a", kListedObject}, {u"b", kListedFolder}, {u"c", kListedObject}}));
    environment_->SetEntry(u"/c/d/a", {kEntryRegular, 5, 8, 77});
    // "c" was deleted after the listing: its HEAD finds nothing.
    auto directory = Open(u"/c/d");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator());
    ASSERT_NE(iterator, nullptr);
    // "b" keeps the folder values from the listing unchanged: type 128, sizes -1, time 0.
    EXPECT_EQ(Walk(*iterator), "a{0,5,8,77} b{128,-1,-1,0} end 0x40002 DoGetNext:105");
    EXPECT_EQ(environment_->Calls(), (Calls{"ReadDirectory /c/d", "GetEntry /c/d/a", "GetEntry /c/d/c"}))
        << "one look-up per object, none for the directory";
    EXPECT_EQ(Taken(*directory), "ok");
}

// A look-up failure other than absence stops the walk with that failure after "a". The iterator
// then reports no entry, and the directory itself stays without error.
TEST_F(StorageDirWalkTest, AFailureWhileAdvancingEndsTheWalkWithThatError) {
    environment_->SetListing(u"/c", Listing({{u"a", kListedObject}, {u"b", kListedObject}}));
    environment_->SetEntry(u"/c/a", {kEntryRegular, 1, 1, 1});
    environment_->SetEntry(u"/c/b", {kEntryRegular, 2, 2, 2});
    environment_->Fail("GetEntry", u"/c/b", 0x2800503);
    auto directory = Open(u"/c");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator());
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(Walk(*iterator), "a{0,1,1,1} end 0x2800503 Injected:1");
    EXPECT_EQ(Testing::Current(*iterator), "{137,-1,-1,0}") << "no entry after a failure";
    EXPECT_EQ(Taken(*directory), "ok") << "the failure is the iterator's";

    // Failing at the first entry: no iterator, the error is the directory's.
    // (A new object: the first one keeps "a" completed in its cache.)
    environment_->Fail("GetEntry", u"/c/a", 0x2260007);
    // GetIterator completes the first entry before returning, so a failure there yields no
    // iterator and leaves the error on the directory. A fresh object is needed because the first
    // one would not look "a" up again.
    auto fresh = Open(u"/c");
    EXPECT_EQ(std::unique_ptr<i_dir::iterator>(fresh->GetIterator()), nullptr);
    EXPECT_EQ(Taken(*fresh), "0x2260007 Injected:1");
}

// The second walk reuses the cache. "a", listed with time 0, keeps its completed values. "b",
// listed at time 100 against a cached 50, takes the listing's values without a look-up. "z" is
// dropped, and only the new "n" is looked up.
TEST_F(StorageDirWalkTest, ASecondWalkKeepsCompletedEntriesAndDropsNamesThatLeft) {
    environment_->SetListing(u"/c",
                             Listing({{u"a", kListedObject}, {u"b", kListedObject}, {u"z", kListedObject}}));
    environment_->SetEntry(u"/c/a", {kEntryRegular, 5, 8, 77});
    environment_->SetEntry(u"/c/b", {kEntryRegular, 5, 5, 50});
    environment_->SetEntry(u"/c/z", {kEntryRegular, 1, 1, 1});
    auto directory = Open(u"/c");
    {
        std::unique_ptr<i_dir::iterator> first(directory->GetIterator());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Walk(*first), "a{0,5,8,77} b{0,5,5,50} z{0,1,1,1} end 0x40002 DoGetNext:105");
    }
    // The second listing names "a" as listings do (time 0), "b" with a later
    // time than the cache holds, and no longer "z"; "n" is new.
    environment_->SetListing(u"/c", Listing({{u"a", kListedObject},
                                             {u"b", {kEntryRegular, 9, 9, 100}},
                                             {u"n", kListedObject}}));
    environment_->SetEntry(u"/c/n", {kEntryRegular, 3, 3, 3});
    // Clearing the log leaves only the second walk's requests to compare.
    environment_->ClearCalls();
    std::unique_ptr<i_dir::iterator> second(directory->GetIterator());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Walk(*second), "a{0,5,8,77} b{0,9,9,100} n{0,3,3,3} end 0x40002 DoGetNext:105");
    EXPECT_EQ(environment_->Calls(), (Calls{"ReadDirectory /c", "GetEntry /c/n"}));
}

// Both iterators share the directory's cache, so the held look-up of "b" serves them both.
TEST_F(StorageDirWalkTest, TwoWalksOfOneObjectLookEachEntryUpOnceAndOneAtATime) {
    environment_->SetListing(u"/c", Listing({{u"a", kListedFolder}, {u"b", kListedObject}}));
    environment_->SetEntry(u"/c/b", {kEntryRegular, 2, 2, 2});
    auto directory = Open(u"/c");
    // Both start at "a", a listed folder, which needs no look-up; each Next then moves its
    // iterator to "b".
    std::unique_ptr<i_dir::iterator> one(directory->GetIterator());
    std::unique_ptr<i_dir::iterator> two(directory->GetIterator());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    const std::shared_ptr<ZovTesting::Gate> gate = environment_->Hold("GetEntry", u"/c/b");

    std::thread first([&] { one->Next(); });
    // Waiting for the first arrival ensures the first thread is inside the held look-up before the
    // second thread starts.
    ASSERT_TRUE(gate->WaitForArrivals(1)) << "the first walk looks \"b\" up";
    std::thread second([&] { two->Next(); });
    // The look-up holds the cache: the second walk waits instead of
    // looking "b" up as well.
    EXPECT_FALSE(gate->WaitForArrivals(2, std::chrono::milliseconds(200)));
    // Releasing the gate lets the first look-up finish; the second walk then finds "b" already
    // completed.
    gate->Open();
    first.join();
    second.join();
    for (i_dir::iterator* iterator : {one.get(), two.get()}) {
        // Both iterators end without error and stand on "b" with the looked-up values, from a
        // single GetEntry.
        EXPECT_EQ(Site(iterator->last_error()), "0x0 :0");
        EXPECT_EQ(ToUtf8(iterator->GetName()), "b");
        EXPECT_EQ(Testing::Current(*iterator), "{0,2,2,2}");
    }
    EXPECT_EQ(environment_->Count("GetEntry /c/b"), 1);
}

TEST_F(StorageDirWalkTest, NamesThatWouldNameAnotherEntryNeverEnterTheCache) {
    // The objects "d/..", "d/." and "d/x/y" would list as "..", "." and
    // "x/y": built into paths they name the parent, the directory itself and
    // an entry further down, each of which answers a look-up.
    environment_->SetListing(u"/c/d", Listing({{u"", kListedObject},
                                               {u".", kListedObject},
                                               {u"..", kListedObject},
                                               {u"f", kListedObject},
                                               {u"x/y", kListedObject}}));
    // Entries exist where those names would resolve ("/c", "/c/d", "/c/d/x/y"), so any refused
    // name that reached a look-up would show in the call log.
    for (const char16_t* path : {u"/c", u"/c/d", u"/c/d/f", u"/c/d/x/y"}) {
        environment_->SetEntry(path, {kEntryRegular, 3, 3, 3});
    }
    // Installed before the directory is opened so that the traces made while listing are caught.
    TraceRecorder trace;
    auto directory = Open(u"/c/d");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator());
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(Walk(*iterator), "f{0,3,3,3} end 0x40002 DoGetNext:105");
    EXPECT_EQ(environment_->Calls(), (Calls{"ReadDirectory /c/d", "GetEntry /c/d/f"}));

    const std::vector<std::string> lines = trace.lines();
    // One trace line for each of the four refused names; only "f" is kept.
    ASSERT_EQ(lines.size(), 4u);
    for (const char* name : {"''", "'.'", "'..'", "'x/y'"}) {
        const std::string wanted = "name " + std::string(name) + " ";
        const bool found = std::any_of(lines.begin(), lines.end(),
                                       [&](const std::string& line) { return line.find(wanted) != std::string::npos; });
        EXPECT_TRUE(found) << name;
    }
    // The first line names the source site in dir that made it and the path of the directory being
    // listed.
    EXPECT_NE(lines[0].find("core/network/storage/common/dir:160"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("of '/c/d'"), std::string::npos) << lines[0];
}

TEST_F(StorageDirWalkTest, ALookUpThatListsTheDirectoryDropsThoseNamesToo) {
    // In the root, a name found only by a listing is looked up in the root
    // object itself, whose cache the iterator then walks on.
    environment_->SetListing(u"/", Listing({{u"..", kListedFolder}, {u"c", kListedFolder}, {u"c/x", kListedFolder}}));
    auto root = Open(u"/");
    // "c" has no object, so its GetEntry finds nothing and the root is listed. ".." and "c/x" are
    // refused from that listing, so the walk gives "c" alone.
    std::unique_ptr<i_dir::iterator> iterator(root->GetIterator(u"c"));
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(Walk(*iterator), "c{128,-1,-1,0} end 0x40002 DoGetNext:105");
    EXPECT_EQ(environment_->Calls(), (Calls{"GetEntry /c", "ReadDirectory /"}));
}

// Every root entry is a listed folder, so the single listing completes the walk.
TEST_F(StorageDirWalkTest, TheRootListsItsContainersWithoutLookUps) {
    environment_->SetListing(u"/", Listing({{u"chunks", kListedFolder}, {u"home", kListedFolder}}));
    auto root = Open(u"/");
    std::unique_ptr<i_dir::iterator> iterator(root->GetIterator());
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(Walk(*iterator), "chunks{128,-1,-1,0} home{128,-1,-1,0} end 0x40002 DoGetNext:105");
    EXPECT_EQ(environment_->Calls(), Calls{"ReadDirectory /"});
}

// Looking up a name first tries GetEntry. With no object there, the parent is listed and "x" is
// found as a folder. An iterator obtained by name ends at its first Next, at site Next:62.
TEST_F(StorageDirWalkTest, ANameThatOnlyPrefixesObjectsIsADirectory) {
    environment_->SetListing(u"/d", Listing({{u"a", kListedObject}, {u"x", kListedFolder}}));
    auto directory = Open(u"/d");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator(u"x"));
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(ToUtf8(iterator->GetName()), "x");
    EXPECT_EQ(iterator->GetType(), kEntryDirectory);
    // The cast reaches GetFullPath, which joins the directory path and the name.
    EXPECT_EQ(ToUtf8(static_cast<Iterator&>(*iterator).GetFullPath()), "/d/x");
    EXPECT_EQ(environment_->Calls(), (Calls{"GetEntry /d/x", "ReadDirectory /d"}));
    iterator->Next();
    EXPECT_EQ(Site(iterator->last_error()), "0x40002 Next:62") << "an entry looked up by name has no following one";
    EXPECT_EQ(iterator->GetName(), nullptr);
}

// GetEntry finds the object, so the parent is not listed. The values come from SetEntry and the
// inode is 0.
TEST_F(StorageDirWalkTest, ANameIsLookedUpAsAnObjectFirst) {
    environment_->SetEntry(u"/d/f", {kEntryRegular, 4, 6, 9});
    auto directory = Open(u"/d");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator(u"f"));
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(Testing::Current(*iterator), "{0,4,6,9}");
    EXPECT_EQ(iterator->GetInode(), 0u);
    EXPECT_EQ(environment_->Calls(), Calls{"GetEntry /d/f"}) << "no listing for an object";
}

// An unlisted name and an object that is listed but vanished both end as the same absence from
// GetExact, after a listing. A look-up failing for another reason is returned as it is, with no
// listing sent.
TEST_F(StorageDirWalkTest, ANameThatIsNeitherAnObjectNorAListedDirectoryIsMissing) {
    struct Case {
        const char* name;
        DirectoryEntryMap listing;
        Common::ErrorCode get_entry_failure;
        std::string expected;
        Calls calls;
    };
    const Case kCases[] = {
        {"not listed", Listing({{u"a", kListedObject}}), 0, "0x40011 GetExact:226",
         {"GetEntry /d/y", "ReadDirectory /d"}},
        {"listed as an object that vanished", Listing({{u"y", kListedObject}}), 0, "0x40011 GetExact:226",
         {"GetEntry /d/y", "ReadDirectory /d"}},
        {"look-up failing otherwise", Listing({{u"y", kListedFolder}}), 0x2800503, "0x2800503 Injected:1",
         {"GetEntry /d/y"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto environment = std::make_shared<ScriptedEnvironment>();
        environment->SetListing(u"/d", c.listing);
        if (c.get_entry_failure != 0) environment->Fail("GetEntry", u"/d/y", c.get_entry_failure);
        auto directory = MakePosixDir(environment, u"/d");
        EXPECT_EQ(directory->GetIterator(u"y"), nullptr);
        EXPECT_EQ(Taken(*directory), c.expected);
        EXPECT_EQ(environment->Calls(), c.calls);
    }
}

// Every name that resolves to the root, including ".." or "/" from a container, gives the entry
// "/" with type 128 and zero sizes, and sends no request. Next ends it at once.
TEST_F(StorageDirWalkTest, ANameThatResolvesToTheRootDescribesTheRootItself) {
    auto root = Open(u"/");
    auto container = Open(u"/c");
    struct Case {
        PosixDir* directory;
        const char16_t* name;  // null: GetSelfIterator
    };
    const Case kCases[] = {
        {root.get(), nullptr}, {root.get(), u""},         {root.get(), u"/"},
        {root.get(), u".."},   {root.get(), u"a/.."},     {container.get(), u".."},
        {container.get(), u"/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ToUtf8(c.directory->path()) + " " + (c.name != nullptr ? ToUtf8(c.name) : "self"));
        std::unique_ptr<i_dir::iterator> iterator(c.name != nullptr ? c.directory->GetIterator(c.name)
                                                                    : c.directory->GetSelfIterator());
        ASSERT_NE(iterator, nullptr);
        EXPECT_EQ(ToUtf8(iterator->GetName()), "/");
        EXPECT_EQ(Testing::Current(*iterator), "{128,0,0,0}");
        iterator->Next();
        EXPECT_EQ(Site(iterator->last_error()), "0x40002 Next:62") << "never a walk of the root";
    }
    EXPECT_EQ(environment_->Calls(), Calls{}) << "nothing sent";
}

// The trailing slash in "/c/d/" still yields the name "d". The entry is found by a GetEntry of
// "/c/d" and then a listing of "/c". An unlisted directory ends as the same absence as a name
// lookup.
TEST_F(StorageDirWalkTest, ADirectoryDescribesItselfAsSeenFromItsParent) {
    environment_->SetListing(u"/c", Listing({{u"d", kListedFolder}}));
    auto directory = Open(u"/c/d/");
    std::unique_ptr<i_dir::iterator> self(directory->GetSelfIterator());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(ToUtf8(self->GetName()), "d");
    EXPECT_EQ(self->GetType(), kEntryDirectory);
    EXPECT_EQ(environment_->Calls(), (Calls{"GetEntry /c/d", "ReadDirectory /c"}));

    auto missing = Open(u"/c/none");
    EXPECT_EQ(missing->GetSelfIterator(), nullptr);
    EXPECT_EQ(Taken(*missing), "0x40011 GetExact:226");
}

// An identifier carries the entry's full path, and a clone compares equal to it. Iterating from an
// identifier costs one GetEntry. A the_identifier from outside is refused, with the error at
// EntryPath.
TEST_F(StorageDirWalkTest, IdentifiersNameEntriesByTheirFullPaths) {
    environment_->SetListing(u"/c", Listing({{u"a", kListedObject}}));
    environment_->SetEntry(u"/c/a", {kEntryRegular, 2, 2, 2});
    auto directory = Open(u"/c");
    std::unique_ptr<i_dir::iterator> iterator(directory->GetIterator());
    ASSERT_NE(iterator, nullptr);
    std::unique_ptr<file_identifier> id(iterator->GetIdentifier());
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(ToUtf8(static_cast<Identifier&>(*id).GetPath()), "/c/a");
    std::unique_ptr<file_identifier> copy(id->Clone());
    EXPECT_EQ(ToUtf8(static_cast<Identifier&>(*copy).GetPath()), "/c/a");
    EXPECT_EQ(directory->CompareIdentifiers(id.get(), copy.get()), 0);

    environment_->ClearCalls();
    std::unique_ptr<i_dir::iterator> again(directory->GetIterator(id.get()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Testing::Current(*again), "{0,2,2,2}");
    EXPECT_EQ(environment_->Calls(), Calls{"GetEntry /c/a"});

    the_identifier foreign(u"a", nullptr, 0);
    EXPECT_EQ(directory->GetIterator(&foreign), nullptr);
    EXPECT_EQ(Taken(*directory), "0x4001f EntryPath:150");
}

// Only the sign of the order is checked. A shorter prefix sorts first, and "é" sorts after "z" by
// its code value. An identifier of another type never compares equal, even with the same path.
TEST_F(StorageDirWalkTest, IdentifiersCompareByTheirPaths) {
    auto directory = Open(u"/");
    struct Case {
        std::u16string a;
        std::u16string b;
        int sign;
    };
    const Case kCases[] = {
        {u"/c/a", u"/c/a", 0}, {u"/c/a", u"/c/b", -1}, {u"/c/b", u"/c/a", 1},
        {u"/c/a", u"/c/ab", -1}, {u"/c/ab", u"/c/a", 1}, {u"/c/\u00e9", u"/c/z", 1},
    };
    for (const Case& c : kCases) {
        Identifier a(c.a);
        Identifier b(c.b);
        const std::int32_t order = directory->CompareIdentifiers(&a, &b);
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
    }
    Identifier ours(u"/c/a");
    the_identifier foreign(u"/c/a", nullptr, 0);
    EXPECT_NE(directory->CompareIdentifiers(&ours, &foreign), 0);
}

// OpenDir only builds the path "/c/none/". The absence first shows when the listing is requested,
// as an error on the opened directory.
TEST_F(StorageDirWalkTest, OpeningADirectorySendsNothingAndItsAbsenceShowsAtItsListing) {
    auto root = Open(u"/");
    std::unique_ptr<rio_dir> missing(root->OpenDir(u"c/none"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(Taken(*root), "ok");
    EXPECT_EQ(environment_->Calls(), Calls{});
    EXPECT_EQ(ToUtf8(missing->GetFullPath()), "/c/none/");
    EXPECT_EQ(missing->GetIterator(), nullptr);
    EXPECT_EQ(Taken(*missing), "0x40011 ReadDirectory:1");
    EXPECT_EQ(environment_->Calls(), Calls{"ReadDirectory /c/none"});
}

// The directory of every component but the last is opened, and rest is moved onto the last
// component. For example, "../c" from "/x" opens "/" with rest "c", and "a/" opens "/x/a/" with an
// empty rest. No request is sent.
TEST_F(StorageDirWalkTest, OpenParentOfOpensTheDirectoryOfTheLastComponent) {
    struct Case {
        const char16_t* path;
        std::string directory;
        std::string rest;
    };
    const Case kCases[] = {
        {u"a/b/c", "/x/a/b/", "c"}, {u"c", "/x/", "c"},  {u"/c", "/", "c"},
        {u"a/", "/x/a/", ""},       {u"", "/x/", ""},    {u"../c", "/", "c"},
    };
    auto directory = Open(u"/x");
    for (const Case& c : kCases) {
        const char16_t* rest = c.path;
        // rest is both input and output: it comes back pointing at the remaining component.
        std::unique_ptr<rio_dir> parent(directory->OpenParentOf(rest));
        ASSERT_NE(parent, nullptr) << ToUtf8(c.path);
        EXPECT_EQ(ToUtf8(parent->GetFullPath()), c.directory) << ToUtf8(c.path);
        EXPECT_EQ(ToUtf8(rest), c.rest) << ToUtf8(c.path);
    }
    EXPECT_EQ(environment_->Calls(), Calls{});
}

// The results follow the path comparison: 0 for the same directory (a trailing slash ignored), 1
// when the other lies inside, and 2 otherwise or for null. Opening ".." from "/a/b" gives "/a",
// which contains "/a/b".
TEST_F(StorageDirWalkTest, DirectoriesCompareByTheirPaths) {
    auto a = Open(u"/a");
    auto same = Open(u"/a/");
    auto inside = Open(u"/a/b");
    auto sibling = Open(u"/ab");
    EXPECT_EQ(a->CompareDir(same.get()), 0u);
    EXPECT_EQ(a->CompareDir(inside.get()), 1u);
    EXPECT_EQ(inside->CompareDir(a.get()), 2u);
    EXPECT_EQ(a->CompareDir(sibling.get()), 2u);
    EXPECT_EQ(a->CompareDir(nullptr), 2u);
    std::unique_ptr<rio_dir> up(inside->OpenDir(u".."));
    EXPECT_EQ(up->CompareDir(inside.get()), 1u);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
