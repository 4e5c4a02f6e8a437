/*
 * Tests directory creation, inode-flag lookup and path error building against an in-memory World
 * of slash-separated path strings. PathDir objects share one World: existence is answered through
 * the self iterator, parents are reached by opening "..", and a directory creates itself under the
 * name ".". The World records every attempt and every creation, so tests can check which
 * directories were made and in what order. after_create and refuse_all let a test simulate another
 * process or a refusal.
 */
#include "core/file/dir_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/file/path_error.h"
#include "core/include/file/ioctl.h"
#include "tests/support/stub_dir.h"

namespace {

constexpr Common::ErrorLocation kSite = Common::MakeErrorLocation("core/test", "World", 1);

// Directories that exist or not, shared by the directory objects that name
// them; every creation is logged.
struct World {
    // The empty path is the root and exists from the start, so every chain of parents ends at a
    // directory that exists.
    std::set<std::string> existing{""};
    std::vector<std::string> created;
    std::vector<std::string> attempts;
    // Runs after a successful creation (another process at work).
    std::function<void(const std::string&)> after_create;
    bool refuse_all = false;
};

// For example, "a/b" gives "a", and "a" gives the root "".
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Returned for an existing directory: one entry, ".", of directory type.
class Self : public i_dir::iterator {
public:
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return u"."; }
    std::uint64_t GetSize() override { return 0; }
    std::uint32_t GetType() override { return entry_directory; }
};

// A directory object naming a path, whether or not it exists.
class PathDir : public ZovTesting::StubDir {
public:
    PathDir(World& world, std::string path) : world_(world), path_(std::move(path)) {}

    using StubDir::OpenDir;

    // A missing path answers null with a NotFound error, which is how existence is told apart.
    iterator* GetSelfIterator() override {
        if (world_.existing.count(path_) != 0) return new Self;
        last_error() = Common::MakeFileError(Common::FileErrorCode::NotFound, kSite);
        return nullptr;
    }
    // Only ".." is supported, and the root has no parent to open.
    rio_dir* OpenDir(const char16_t* name) override {
        if (std::u16string(name) != u".." || path_.empty()) {
            last_error() = Common::MakeFileError(Common::FileErrorCode::NotFound, kSite);
            return nullptr;
        }
        return new PathDir(world_, ParentOf(path_));
    }
    // The checks run in order: refusal first, then an existing path (CreateFailed with an
    // AlreadyExists cause), then a missing parent (NotFound). Only after all three does the path
    // get created.
    void CreateDir(const char16_t* name, const access_rights*) override {
        EXPECT_EQ(std::u16string(name), u".");
        world_.attempts.push_back(path_);
        if (world_.refuse_all) {
            last_error() = Common::MakeFileError(Common::FileErrorCode::AccessDenied, kSite);
        } else if (world_.existing.count(path_) != 0) {
            // "Already exists" as the cause of a creation failure.
            Common::Error error = Common::MakeFileError(Common::FileErrorCode::CreateFailed, kSite);
            error.AttachCause(Common::MakeFileError(Common::FileErrorCode::AlreadyExists, kSite));
            last_error() = error;
        } else if (world_.existing.count(ParentOf(path_)) == 0) {
            last_error() = Common::MakeFileError(Common::FileErrorCode::NotFound, kSite);
        } else {
            world_.existing.insert(path_);
            world_.created.push_back(path_);
            if (world_.after_create) world_.after_create(path_);
        }
    }
    // Returns 0 for the same path, 1 when the other lies under this one (the root holds every
    // non-empty path), and 2 otherwise, including for objects that are not PathDir.
    std::uint32_t CompareDir(i_dir* other) override {
        auto* dir = dynamic_cast<PathDir*>(other);
        if (dir == nullptr) return 2;
        if (dir->path_ == path_) return 0;
        const bool inside = path_.empty() ? !dir->path_.empty()
                                          : dir->path_.rfind(path_ + "/", 0) == 0;
        return inside ? 1 : 2;
    }

private:
    World& world_;
    std::string path_;
};

// An existing directory gets no CreateDir call at all.
TEST(CreateDirectoryPathTest, ExistingDirectoryIsLeftAlone) {
    World world;
    world.existing.insert("a");
    PathDir dir(world, "a");
    EXPECT_TRUE(CreateDirectoryPath(dir, nullptr).Succeeded());
    EXPECT_TRUE(world.attempts.empty());
}

TEST(CreateDirectoryPathTest, MissingAncestorsAreCreatedTopDown) {
    World world;
    world.existing.insert("a");
    PathDir dir(world, "a/b/c/d");
    EXPECT_TRUE(CreateDirectoryPath(dir, nullptr).Succeeded());
    EXPECT_EQ(world.created, (std::vector<std::string>{"a/b", "a/b/c", "a/b/c/d"}));
}

// By the time a/b/c is reached it already exists, so it is either seen as existing or its
// CreateDir fails with the AlreadyExists cause. Either way the run must succeed, and only a/b and
// a/b/c/d are logged as created.
TEST(CreateDirectoryPathTest, DirectoryMadeMeanwhileCountsAsCreated) {
    World world;
    world.existing.insert("a");
    // Someone else makes a/b/c right after a/b is made.
    world.after_create = [&world](const std::string& path) {
        if (path == "a/b") world.existing.insert("a/b/c");
    };
    PathDir dir(world, "a/b/c/d");
    EXPECT_TRUE(CreateDirectoryPath(dir, nullptr).Succeeded());
    EXPECT_EQ(world.created, (std::vector<std::string>{"a/b", "a/b/c/d"}));
}

// The refusal's failure must be returned as the result rather than replaced, and nothing is made.
TEST(CreateDirectoryPathTest, RefusalIsTheResult) {
    World world;
    world.refuse_all = true;
    PathDir dir(world, "x/y");
    EXPECT_EQ(CreateDirectoryPath(dir, nullptr).Code(), 0x40014u);
    EXPECT_TRUE(world.created.empty());
}

// Answers only the inode-flags request, with 0x80; every other request goes to the base.
class FlagsFile : public ZovTesting::StubFile {
public:
    void IOCTL(ioctl_request* request) override {
        if (request->tag == kIoctlGetInodeFlags) {
            static_cast<inode_flags_request*>(request)->flags = 0x80;
        } else {
            rio_file::IOCTL(request);
        }
    }
};

// A root directory from which only "file" can be opened, and only with lock_ranges set.
class FlagsDir : public PathDir {
public:
    explicit FlagsDir(World& world) : PathDir(world, "") {}
    using PathDir::OpenI;
    i_file* OpenI(const char16_t* name, bool lock_ranges) override {
        EXPECT_TRUE(lock_ranges);
        if (std::u16string(name) == u"file") return new FlagsFile;
        last_error() = Common::MakeFileError(Common::FileErrorCode::NotFound, kSite);
        return nullptr;
    }
};

// After the failed lookup the directory no longer reports a failure, so its error has been moved
// into the returned Error.
TEST(GetInodeFlagsTest, AsksTheFileAndTakesTheErrors) {
    World world;
    FlagsDir dir(world);
    std::uint32_t flags = 0;
    EXPECT_TRUE(GetInodeFlags(dir, u"file", flags).Succeeded());
    EXPECT_EQ(flags, 0x80u);
    EXPECT_EQ(GetInodeFlags(dir, u"missing", flags).Code(), 0x40011u);
    EXPECT_FALSE(dir.failed()) << "the directory's error was taken";
}

TEST(PathErrorTest, FieldsAndMessages) {
    char path[] = "/tmp/some/file";
    const Common::Error one = MakePathError(0x40007, u"could not open", path, kSite);
    // Overwrites the caller's buffer after the error is made; the stored path must still read the
    // old text.
    std::memset(path, 'x', sizeof(path) - 1);  // copied, not referenced
    EXPECT_EQ(one.Code(), 0x40007u);
    EXPECT_EQ(one.Message(), u"could not open");
    EXPECT_STREQ(one.GetString("path"), "/tmp/some/file");
    EXPECT_STREQ(one.GetString("$module"), "zov_backend_swift_lxa64_1");
    EXPECT_EQ(one.GetString("path1"), nullptr);
    EXPECT_STREQ(one.GetFieldNames(), "path,$module");

    const Common::Error two = MakeTwoPathError(0x40009, nullptr, "/a", "/b", kSite);
    EXPECT_TRUE(two.Message().empty());
    EXPECT_STREQ(two.GetString("path1"), "/a");
    EXPECT_STREQ(two.GetString("path2"), "/b");
    EXPECT_EQ(two.GetString("path"), nullptr);
    EXPECT_STREQ(two.GetFieldNames(), "path1,path2,$module");

    // A clone keeps its copied texts.
    Common::Error copy = two;
    // Attaching a cause to the copy must not disturb the copy's own path fields.
    copy.AttachCause(one);
    EXPECT_STREQ(copy.GetString("path2"), "/b");
    // Code 0 counts as success even when a message and path are given.
    EXPECT_TRUE(MakePathError(0, u"m", "/p", kSite).Succeeded());
}

}  // namespace
