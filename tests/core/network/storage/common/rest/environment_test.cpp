// The REST environment's path translation and path operations over a
// protocol that records what it is asked and answers from sets the test
// fills.
#include "core/network/storage/common/rest/environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/file.h"
#include "tests/core/network/storage/common/rest/listing_test_support.h"

namespace Network {
namespace Storage {
namespace {

using Testing::Site;
using Testing::Thrown;

// Every protocol call the base class makes is overridden to append a text of the call to calls,
// and existence questions are answered from the sets the test fills, so each case can compare the
// exact sequence of calls a path operation makes. Keys in files and listed are the container and
// the object or prefix joined by one space, e.g. "c d/e".
class RecordingEnvironment final : public RestEnvironment {
public:
    // The context goes straight to the RestEnvironment constructor, which the tests below show
    // throwing for some home paths; that is why those tests construct inside Thrown.
    explicit RecordingEnvironment(std::shared_ptr<ConnectionContext> context) : RestEnvironment(std::move(context)) {}

    // Filled in call order; the cases compare it whole, so an extra, missing or reordered call
    // fails a case just as a wrong outcome does.
    std::vector<std::string> calls;
    std::set<std::string> containers;  // existing containers
    std::set<std::string> files;       // existing "container object" pairs
    std::set<std::string> listed;      // "container prefix" pairs with entries under them
    // The remove cases read true as an empty folder, which lets the removal go on, and false as a
    // full one.
    bool folder_empty = true;          // what CheckExists answers
    // Handed out by GetBaseFolder; left empty, EnsureBaseFoldersExist makes nothing beyond the
    // home path, as the first base-folder case shows.
    std::u16string base_folder;

    // The hidden flag shows as a suffix so a case can tell a hidden container from a plain one,
    // e.g. "CreateContainer(chunks,hidden)".
    void CreateContainer(const std::string& container, bool hidden) override {
        Record("CreateContainer(" + container + (hidden ? ",hidden)" : ")"));
    }
    void RemoveContainer(const std::string& container) override { Record("RemoveContainer(" + container + ")"); }
    // The flags become suffixes: container c, object o, truncate and recover both set give
    // "OpenFile(c,o,truncate,recover)". The null it returns is what the base operations go on
    // with, which ends the remove, rename and exclusive-create cases in the outcomes they list
    // after this call.
    std::shared_ptr<File> OpenFile(const std::string& container, const std::string& object, bool truncate,
                                   bool recover) override {
        Record("OpenFile(" + container + "," + object + (truncate ? ",truncate" : "") +
               (recover ? ",recover)" : ")"));
        return nullptr;
    }
    using RestEnvironment::OpenFile;
    std::u16string GetBaseFolder() override { return base_folder; }
    void CreateDirectory(const std::string& container, const std::string& object) override {
        Record("CreateDirectory(" + container + "," + object + ")");
    }
    void RemoveDirectory(const std::string& container, const std::string& object) override {
        Record("RemoveDirectory(" + container + "," + object + ")");
    }
    using RestEnvironment::RemoveDirectory;
    // The answer ignores the arguments and is just folder_empty; only the recorded text shows
    // which prefix was asked, e.g. "c," for a container and "c,d/" for a folder.
    bool CheckExists(const std::string& container, const std::string& prefix) override {
        Record("CheckExists(" + container + "," + prefix + ")");
        return folder_empty;
    }
    // RenameFile asks this about the target with a trailing slash; a hit in listed, e.g. "d p/",
    // makes it refuse to rename onto a folder.
    bool HasEntries(const std::string& container, const std::string& prefix) override {
        Record("HasEntries(" + container + "," + prefix + ")");
        return listed.count(container + " " + prefix) != 0;
    }
    // The enumerators add nothing to the map, so an empty map afterwards shows that ReadDirectory
    // itself cleared it.
    void CreateContainerEnumerator(DirectoryEntryMap&) override { Record("CreateContainerEnumerator"); }
    void CreateFileEnumerator(DirectoryEntryMap&, const std::string& container, const std::string& prefix) override {
        Record("CreateFileEnumerator(" + container + "," + prefix + ")");
    }
    // A name not in files throws a NotFound file error, which MakeDirectory takes as no file in
    // the way. A found name gets a fixed entry that Describe prints as "{0,1,2,3}", so GetEntry
    // can be checked to pass it on unchanged.
    DirEntry GetDirectoryEntryForRegularFile(const std::string& container, const std::string& object) override {
        Record("GetDirectoryEntryForRegularFile(" + container + "," + object + ")");
        if (files.count(container + " " + object) == 0) {
            Common::MakeFileError(Common::FileErrorCode::NotFound, Common::MakeErrorLocation("tests", "Entry", 1))
                .Throw();
        }
        return DirEntry{kEntryRegular, 1, 2, 3};
    }
    // EnsurePathExists asks this first and creates the container only when the answer is false.
    bool DoesContainerExist(const std::string& container) override {
        Record("DoesContainerExist(" + container + ")");
        return containers.count(container) != 0;
    }
    // EnsurePathExists asks this for each folder prefix and creates only those not found.
    bool DoesFileExist(const std::string& container, const std::string& object) override {
        Record("DoesFileExist(" + container + "," + object + ")");
        return files.count(container + " " + object) != 0;
    }

private:
    void Record(std::string call) { calls.push_back(std::move(call)); }
};

// Only the home path and the administrator flag are set; every other field keeps the
// ConnectionContext defaults.
std::shared_ptr<ConnectionContext> MakeContext(std::u16string home_path, bool administrator = false) {
    auto context = std::make_shared<ConnectionContext>();
    context->home_path = std::move(home_path);
    context->administrator = administrator;
    return context;
}

// The first segment after the slash becomes the container and the rest the object, text turned
// from UTF-16 to UTF-8. A home path is put in front first: home "/home/user" and path "/a" give
// container "home" and object "user/a".
TEST(RestEnvironmentTest, MountedPathsBecomeContainerAndObject) {
    struct Case {
        std::u16string home;
        std::u16string path;
        std::string container;
        std::string object;
    };
    // "/c" and "/c/" both give an empty object, and "/" gives an empty container as well, which
    // the listing test uses for the account level.
    const Case kCases[] = {
        {u"", u"/c/o", "c", "o"},
        {u"", u"/c", "c", ""},
        {u"", u"/c/", "c", ""},
        {u"", u"/", "", ""},
        {u"", u"/c/d/e.txt", "c", "d/e.txt"},
        {u"", u"/caf\u00e9/\u65e5\u672c", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {u"/home", u"/", "home", ""},
        {u"/home", u"/a/b", "home", "a/b"},
        {u"/home/user", u"/a", "home", "user/a"},
    };
    for (const Case& c : kCases) {
        // Names the failing case by its home and path, both in UTF-8.
        SCOPED_TRACE(ToUtf8(c.home) + " + " + ToUtf8(c.path));
        RecordingEnvironment environment(MakeContext(c.home));
        EXPECT_EQ(environment.TranslatePosixPath(c.path), std::make_pair(c.container, c.object));
    }
}

// Site gives the code, function and line of a thrown error; "0x0 :0" is what the cases that throw
// nothing expect. A path without a leading slash, including the empty one, throws from
// TranslatePosixPath; a home path without one throws from the constructor instead.
TEST(RestEnvironmentTest, PathsAndHomePathsThatAreNotAbsoluteAreRefused) {
    for (const std::u16string& path : {std::u16string(), std::u16string(u"c/o"), std::u16string(u"x")}) {
        RecordingEnvironment environment(MakeContext(u""));
        const Common::Error error = Thrown([&] { environment.TranslatePosixPath(path); });
        EXPECT_EQ(Site(error), "0x40029 TranslatePosixPath:67") << ToUtf8(path);
        // The location names the source file without its extension.
        EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/environment");
    }
    EXPECT_EQ(Site(Thrown([] { RecordingEnvironment environment(MakeContext(u"home")); })),
              "0x40029 RestEnvironment:29");
    EXPECT_EQ(Site(Thrown([] { RecordingEnvironment environment(MakeContext(u"/home")); })), "0x0 :0");
}

// A home path whose first segment is empty names no container and is refused, even with more after
// it as in "//c"; an empty home path means no home and is accepted.
TEST(RestEnvironmentTest, AHomePathThatNamesNoContainerIsRefused) {
    struct Case {
        std::u16string home;
        std::string outcome;
    };
    const Case kCases[] = {
        {u"/", "0x40029 RestEnvironment:29"},
        {u"//", "0x40029 RestEnvironment:29"},
        {u"//c", "0x40029 RestEnvironment:29"},
        {u"/c", "0x0 :0"},
        {u"/c/d", "0x0 :0"},
        {u"", "0x0 :0"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(Site(Thrown([&] { RecordingEnvironment environment(MakeContext(c.home)); })), c.outcome)
            << ToUtf8(c.home);
    }
}

// One path operation, the protocol calls it makes and how it ends.
struct OperationCase {
    const char* name;
    std::function<void(RecordingEnvironment&)> run;
    bool administrator;
    // Copied into the environment before run, so it decides what CheckExists answers.
    bool folder_empty;
    std::vector<std::string> calls;
    std::string outcome;
};

// Each case gets a fresh environment with an empty home path, so paths map straight onto
// containers. Outcome and calls are both compared, so a case that throws is still checked for the
// calls made up to the throw.
void RunOperations(const std::vector<OperationCase>& cases) {
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEnvironment environment(MakeContext(u"", c.administrator));
        environment.folder_empty = c.folder_empty;
        EXPECT_EQ(Site(Thrown([&] { c.run(environment); })), c.outcome);
        EXPECT_EQ(environment.calls, c.calls);
    }
}

// A top-level name is a container and is made directly; a deeper one is made as an object with a
// trailing slash, only after finding no regular file of that name. Removal asks CheckExists with
// the folder's prefix, empty for a container, and removes only on true. An administrator may
// remove a full container, but a full folder is still refused.
TEST(RestEnvironmentTest, DirectoriesAreMadeAndRemovedOnlyWhenEmptyOrByAnAdministrator) {
    // The captured pointers are string literals, which live for the whole program, so the closures
    // stay valid after these helpers return.
    auto make = [](const char16_t* path) { return [path](RecordingEnvironment& e) { e.MakeDirectory(path); }; };
    auto remove = [](const char16_t* path) { return [path](RecordingEnvironment& e) { e.RemoveDirectory(path); }; };
    RunOperations({
        {"make a top-level name", make(u"/c"), false, true, {"CreateContainer(c)"}, "0x0 :0"},
        {"make a folder", make(u"/c/d"), false, true,
         {"GetDirectoryEntryForRegularFile(c,d)", "CreateDirectory(c,d/)"}, "0x0 :0"},
        {"make a deeper folder", make(u"/c/d/e"), false, true,
         {"GetDirectoryEntryForRegularFile(c,d/e)", "CreateDirectory(c,d/e/)"}, "0x0 :0"},
        {"make a folder of a file's name",
         [](RecordingEnvironment& e) {
             // Set inside the run, so the lookup finds "c d/e" and MakeDirectory stops after that
             // one call.
             e.files = {"c d/e"};
             e.MakeDirectory(u"/c/d/e");
         },
         false, true, {"GetDirectoryEntryForRegularFile(c,d/e)"}, "0x40013 MakeDirectory:158"},
        {"remove an empty folder", remove(u"/c/d"), false, true,
         {"CheckExists(c,d/)", "RemoveDirectory(c,d/)"}, "0x0 :0"},
        {"remove a full folder", remove(u"/c/d"), false, false, {"CheckExists(c,d/)"}, "0x40014 RemoveDirectory:180"},
        {"an administrator removes a full folder", remove(u"/c/d"), true, false, {"CheckExists(c,d/)"},
         "0x40014 RemoveDirectory:180"},
        {"remove an empty container", remove(u"/c"), false, true, {"CheckExists(c,)", "RemoveContainer(c)"},
         "0x0 :0"},
        {"remove a full container", remove(u"/c"), false, false, {"CheckExists(c,)"}, "0x40014 RemoveDirectory:180"},
        {"an administrator removes a full container", remove(u"/c"), true, false,
         {"CheckExists(c,)", "RemoveContainer(c)"}, "0x0 :0"},
    });
}

// Every operation on a top-level name fails before any protocol call, as the empty call lists
// show. A rename asks whether the target is a folder before it opens the source.
TEST(RestEnvironmentTest, FilesAreNeverContainers) {
    auto remove = [](const char16_t* path) { return [path](RecordingEnvironment& e) { e.RemoveFile(path); }; };
    auto rename = [](const char16_t* source, const char16_t* target) {
        return [source, target](RecordingEnvironment& e) { e.RenameFile(source, target); };
    };
    auto open = [](const char16_t* path, bool truncate) {
        return [path, truncate](RecordingEnvironment& e) { e.OpenFile(std::u16string(path), truncate); };
    };
    RunOperations({
        {"remove a container", remove(u"/c"), false, true, {}, "0x40011 RemoveFile:108"},
        {"remove a file", remove(u"/c/o"), false, true, {"OpenFile(c,o,recover)"}, "0x4000e RemoveFile:111"},
        {"rename a container", rename(u"/c", u"/d/o"), false, true, {}, "0x4000e RenameFile:123"},
        {"rename onto a container", rename(u"/c/o", u"/d"), false, true, {}, "0x4000e RenameFile:132"},
        {"rename a file", rename(u"/c/o", u"/d/p"), false, true, {"HasEntries(d,p/)", "OpenFile(c,o,recover)"},
         "0x4000e RenameFile:135"},
        {"rename onto a folder",
         [](RecordingEnvironment& e) {
             // Makes HasEntries answer true for the target "d p/", so the rename is refused before
             // the source is opened.
             e.listed = {"d p/"};
             e.RenameFile(u"/c/o", u"/d/p");
         },
         false, true, {"HasEntries(d,p/)"}, "0x40013 RenameFile:133"},
        {"open a container", open(u"/c", false), false, true, {}, "0x40011 OpenFile:147"},
        {"open a file", open(u"/c/d/o", false), false, true, {"OpenFile(c,d/o,recover)"}, "0x0 :0"},
        {"open a file to truncate it", open(u"/c/o", true), false, true, {"OpenFile(c,o,truncate,recover)"},
         "0x0 :0"},
        {"open a container for an exclusive create", [](RecordingEnvironment& e) { e.OpenNewFile(u"/c"); }, false,
         true, {}, "0x40011 OpenNewFile:148"},
        // Only a stored file makes its object under a condition: nothing
        // else may stand in for an exclusive create.
        {"open a file that is no stored file for an exclusive create",
         [](RecordingEnvironment& e) { e.OpenNewFile(u"/c/o"); }, false, true, {"OpenFile(c,o,truncate,recover)"},
         "0x4000e OpenNewFile:149"},
        {"the drive size", [](RecordingEnvironment& e) {
             // GetDriveSize fails with no protocol call; the three outputs are only there to be
             // passed.
             std::uint64_t total = 0, free = 0, available = 0;
             e.GetDriveSize(total, free, available);
         },
         false, true, {}, "0x4000e GetDriveSize:207"},
    });
}

// The account level enumerates containers; a container enumerates from an empty prefix; a folder
// enumerates from its prefix with exactly one trailing slash, whether or not the path had one.
TEST(RestEnvironmentTest, ListingsAndEntries) {
    auto read = [](const char16_t* path) {
        return [path](RecordingEnvironment& e) {
            DirectoryEntryMap entries;
            // A stale entry goes in first; since the recording enumerators add nothing, an empty
            // map afterwards shows ReadDirectory cleared it.
            entries[u"stale"] = DirEntry();
            e.ReadDirectory(path, entries);
            EXPECT_TRUE(entries.empty()) << "emptied first";
        };
    };
    RunOperations({
        {"the account", read(u"/"), false, true, {"CreateContainerEnumerator"}, "0x0 :0"},
        {"a container", read(u"/c"), false, true, {"CreateFileEnumerator(c,)"}, "0x0 :0"},
        {"a folder", read(u"/c/d"), false, true, {"CreateFileEnumerator(c,d/)"}, "0x0 :0"},
        {"a folder named with its slash", read(u"/c/d/e/"), false, true, {"CreateFileEnumerator(c,d/e/)"},
         "0x0 :0"},
        {"an entry",
         [](RecordingEnvironment& e) {
             // Without "c d/o" in files the entry lookup would throw NotFound.
             e.files = {"c d/o"};
             EXPECT_EQ(Testing::Describe(e.GetEntry(u"/c/d/o")), "{0,1,2,3}");
         },
         false, true, {"GetDirectoryEntryForRegularFile(c,d/o)"}, "0x0 :0"},
        {"a container has no entry of its own", [](RecordingEnvironment& e) { e.GetEntry(u"/c"); }, false, true, {},
         "0x40011 GetEntry:93"},
    });
}

// The container is checked first and then each folder prefix from the top down, and only the
// missing ones are made. These folder objects keep a leading slash, e.g. "/a/". The hidden flag
// reaches the container only, and the empty path makes no call at all.
TEST(RestEnvironmentTest, EnsurePathExistsMakesWhatIsMissingFromTheTopDown) {
    struct Case {
        const char* name;
        std::u16string path;
        bool hidden;
        std::set<std::string> containers;
        std::set<std::string> files;
        std::vector<std::string> calls;
    };
    const Case kCases[] = {
        {"nothing there", u"/c/a/b", false, {}, {},
         {"DoesContainerExist(c)", "CreateContainer(c)", "DoesFileExist(c,/a/)", "CreateDirectory(c,/a/)",
          "DoesFileExist(c,/a/b/)", "CreateDirectory(c,/a/b/)"}},
        {"everything there", u"/c/a/b", false, {"c"}, {"c /a/", "c /a/b/"},
         {"DoesContainerExist(c)", "DoesFileExist(c,/a/)", "DoesFileExist(c,/a/b/)"}},
        {"the last folder missing", u"/c/a/b", false, {"c"}, {"c /a/"},
         {"DoesContainerExist(c)", "DoesFileExist(c,/a/)", "DoesFileExist(c,/a/b/)", "CreateDirectory(c,/a/b/)"}},
        {"a hidden container; its folders are plain", u"/c/a", true, {}, {},
         {"DoesContainerExist(c)", "CreateContainer(c,hidden)", "DoesFileExist(c,/a/)", "CreateDirectory(c,/a/)"}},
        {"a container alone", u"/c", false, {}, {}, {"DoesContainerExist(c)", "CreateContainer(c)"}},
        {"the empty path", u"", false, {}, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingEnvironment environment(MakeContext(u""));
        // The sets stand for what already exists, so each case differs only in which creations
        // follow the checks.
        environment.containers = c.containers;
        environment.files = c.files;
        environment.EnsurePathExists(c.path, c.hidden);
        EXPECT_EQ(environment.calls, c.calls);
    }
}

// The home path's container and folder are ensured first, both plain. A non-empty base folder is
// then ensured as a hidden container with plain folders. Here home and "/user/" already exist, so
// for the home path only the two checks are expected.
TEST(RestEnvironmentTest, BaseFoldersAreTheHomePathAndAHiddenBaseFolder) {
    struct Case {
        std::u16string base;
        std::vector<std::string> calls;
    };
    const Case kCases[] = {
        {u"", {"DoesContainerExist(home)", "DoesFileExist(home,/user/)"}},
        {u"/chunks/all",
         {"DoesContainerExist(home)", "DoesFileExist(home,/user/)", "DoesContainerExist(chunks)",
          "CreateContainer(chunks,hidden)", "DoesFileExist(chunks,/all/)", "CreateDirectory(chunks,/all/)"}},
    };
    for (const Case& c : kCases) {
        RecordingEnvironment environment(MakeContext(u"/home/user"));
        environment.containers = {"home"};
        environment.files = {"home /user/"};
        environment.base_folder = c.base;
        environment.EnsureBaseFoldersExist();
        EXPECT_EQ(environment.calls, c.calls) << ToUtf8(c.base);
    }
}

// All of these are read through the environment from the context it was given; the task manager
// and the context are compared as pointers.
TEST(RestEnvironmentTest, SettingsComeFromTheContext) {
    auto context = MakeContext(u"");
    context->settings.lock_period_ms = 11;
    context->settings.size_update_period_ms = 22;
    context->administrator = true;
    RecordingEnvironment environment(context);
    EXPECT_EQ(environment.GetLockPeriod(), 11u);
    EXPECT_EQ(environment.GetSizeUpdatePeriod(), 22u);
    EXPECT_EQ(environment.GetSettings().GetLockPeriod(), 11u);
    EXPECT_EQ(environment.GetSettings().GetSizeUpdatePeriod(), 22u);
    EXPECT_EQ(environment.GetTaskManager(), context->task_manager);
    EXPECT_EQ(environment.GetConnectionContext(), context);
    EXPECT_TRUE(environment.IsAdministrator());
}

}  // namespace
}  // namespace Storage
}  // namespace Network
