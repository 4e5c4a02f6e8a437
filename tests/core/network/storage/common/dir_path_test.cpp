// The path texts of the storage directory: names resolved against a
// directory, paths split into parent and leaf, directories compared, and
// the names a listing may hand on.
#include "core/network/storage/common/dir_path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/network/storage/common/rest/utility.h"

namespace Network {
namespace Storage {
namespace {

// MakeFullPath resolves the name against the directory. Traced on "/x/y" with "../z": the ".."
// drops "y" and "z" is appended, giving "/x/z". A name that starts with a slash ignores the
// directory. A ".." above the root stays at "/". A null or empty name gives the directory itself,
// and "..." is an ordinary name.
TEST(DirPathTest, NamesResolveAgainstTheDirectory) {
    struct Case {
        std::u16string directory;
        // The name is a raw pointer so that the table can hold a null name beside an empty one.
        const char16_t* name;
        std::u16string expected;
    };
    const Case kCases[] = {
        {u"/x", u"/a/b", u"/a/b"},
        {u"/", u"..", u"/"},
        {u"/x", u".", u"/x"},
        {u"/x", u"", u"/x"},
        {u"/x", nullptr, u"/x"},
        {u"/x", u"a/./b//c/..", u"/x/a/b"},
        {u"/x", u"../..", u"/"},
        {u"/x/y", u"..", u"/x"},
        {u"/x/y", u"../z", u"/x/z"},
        {u"/", u"a", u"/a"},
        {u"/", u"/", u"/"},
        {u"/", u"a/", u"/a"},
        {u"/x", u"//a//", u"/a"},
        {u"/x", u"...", u"/x/..."},
        {u"/x", u"caf\u00e9/\u65e5", u"/x/caf\u00e9/\u65e5"},
    };
    for (const Case& c : kCases) {
        // A null name is labelled "null" instead of being passed to ToUtf8.
        SCOPED_TRACE(ToUtf8(c.directory) + " + " + (c.name != nullptr ? ToUtf8(c.name) : "null"));
        // Both sides are compared as UTF-8, so a failure prints readable paths, including the
        // non-ASCII case.
        EXPECT_EQ(ToUtf8(MakeFullPath(c.directory, c.name)), ToUtf8(c.expected));
    }
}

// The parent keeps its trailing slash ("/a/b" gives "/a/" and "b"). A path with no slash gives two
// empty parts, and a path ending in a slash gives an empty leaf.
TEST(DirPathTest, PathsSplitAtTheirLastSlash) {
    struct Case {
        std::u16string path;
        std::u16string parent;
        std::u16string leaf;
    };
    const Case kCases[] = {
        {u"/a/b", u"/a/", u"b"}, {u"/", u"/", u""}, {u"/a", u"/", u"a"},
        {u"a", u"", u""},        {u"", u"", u""},   {u"/a/b/", u"/a/b/", u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ToUtf8(c.path));
        const auto parts = SplitPath(c.path);
        EXPECT_EQ(ToUtf8(parts.first), ToUtf8(c.parent));
        EXPECT_EQ(ToUtf8(parts.second), ToUtf8(c.leaf));
        // LastComponent matches the split's leaf except for a path without a slash, where it is
        // the whole path: "a" gives "a" even though its leaf is empty.
        EXPECT_EQ(ToUtf8(LastComponent(c.path)), ToUtf8(c.path.find(u'/') == std::u16string::npos ? c.path : c.leaf));
    }
}

// Normalising strips every trailing slash but keeps the root, and an empty path becomes "/".
// WithTrailingSlash then adds exactly one slash, except to the root. Traced: "/a//" becomes "/a",
// then "/a/".
TEST(DirPathTest, DirectoryPathsLoseTrailingSlashesAndGainOneForTheFullPath) {
    struct Case {
        std::u16string path;
        std::u16string normalised;
        std::u16string full;
    };
    const Case kCases[] = {
        {u"/", u"/", u"/"}, {u"/a/b/", u"/a/b", u"/a/b/"}, {u"/a//", u"/a", u"/a/"},
        {u"//", u"/", u"/"}, {u"", u"/", u"/"},            {u"/a", u"/a", u"/a/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ToUtf8(c.path));
        EXPECT_EQ(ToUtf8(NormalizeDirectoryPath(c.path)), ToUtf8(c.normalised));
        EXPECT_EQ(ToUtf8(WithTrailingSlash(NormalizeDirectoryPath(c.path))), ToUtf8(c.full));
    }
}

// The result is 0 for the same directory and 1 when the other lies inside the first at any depth
// ("/a/b" against "/a/b/c/d"). It is 2 otherwise, including the reverse nesting and a bare text
// prefix such as "/a" against "/ab".
TEST(DirPathTest, DirectoriesCompareByTheirPaths) {
    struct Case {
        std::u16string path;
        std::u16string other;
        std::uint32_t expected;
    };
    const Case kCases[] = {
        {u"/a", u"/a", 0},   {u"/", u"/", 0},     {u"/a", u"/a/b", 1}, {u"/", u"/a", 1},
        {u"/a", u"/ab", 2},  {u"/a/b", u"/a", 2}, {u"/a", u"/b", 2},   {u"/a", u"/b/c", 2},
        {u"/a/b", u"/a/b/c/d", 1},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(CompareDirectoryPaths(c.path, c.other), c.expected) << ToUtf8(c.path) << " vs " << ToUtf8(c.other);
    }
}

// A name denotes a directory when it is null or empty, ends in a slash, or has "." or ".." as its
// last component. "..." and ".f" are plain names.
TEST(DirPathTest, OnlyNamesWithAnEmptyDotOrDotDotLastComponentNameDirectories) {
    struct Case {
        const char16_t* name;
        bool directory;
    };
    const Case kCases[] = {
        {u"", true},     {nullptr, true},  {u"/", true},      {u"d/", true},    {u"c/d//", true},
        {u".", true},    {u"..", true},    {u"d/..", true},   {u"d/.", true},   {u"f", false},
        {u"d/f", false}, {u"/f", false},   {u"...", false},   {u".f", false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(NamesDirectory(c.name), c.directory) << (c.name != nullptr ? ToUtf8(c.name) : "null");
    }
}

// Empty names, ".", ".." and any name containing a slash are refused. Hidden names, "...", spaces
// and non-ASCII text pass.
TEST(DirPathTest, ListingsHandOnNoNameThatWouldNameAnotherEntry) {
    for (const char16_t* name : {u"", u".", u"..", u"a/b", u"/", u"../x", u"x/"}) {
        EXPECT_FALSE(IsListableName(name)) << ToUtf8(name);
    }
    for (const char16_t* name : {u"a", u"...", u".hidden", u"a..", u"caf\u00e9", u"a b"}) {
        EXPECT_TRUE(IsListableName(name)) << ToUtf8(name);
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
