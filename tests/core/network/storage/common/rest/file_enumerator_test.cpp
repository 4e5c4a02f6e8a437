// The directory listing and the existence check against the HTTP stand-in.
#include "core/network/storage/common/rest/file_enumerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/core/network/storage/common/rest/listing_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace {

using Network::Testing::HttpStandIn;
using Testing::Describe;
using Testing::Lines;
using Testing::MarkerObject;
using Testing::ObjectPage;
using Testing::Site;
using Testing::Thrown;
using Testing::XmlAnswer;

std::shared_ptr<ConnectionContext> ContextFor(const HttpStandIn& stand_in) {
    return Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                std::make_shared<Testing::CountingTokenProvider>());
}

TEST(FileEnumeratorTest, PseudoDirectoriesBecomeDirectoryEntriesUnderTheirLastComponent) {
    HttpStandIn stand_in;
    // The page holds the folder's own marker object, a plain object, and two pseudo-directories;
    // only the pseudo-directories should turn into entries, each keyed by its last component
    // without the trailing slash.
    stand_in.Enqueue(XmlAnswer(ObjectPage({MarkerObject("dir/"), "dir/f", "dir/x/", "dir/\xC3\xA9t\xC3\xA9/"})));
    // A second, empty page is queued so that a request for a next page gets an answer that ends
    // the listing.
    stand_in.Enqueue(XmlAnswer(ObjectPage({})));
    DirectoryEntryMap entries;
    // A pre-existing entry for "x" checks that the listing updates an entry in place: its first
    // field becomes the same value a new directory entry gets, while the other three fields (3, 4,
    // 5) survive.
    entries[u"x"] = DirEntry{kEntryNotYetRead, 3, 4, 5};
    FileEnumerator(ContextFor(stand_in), &entries, "c", "dir/").Process();
    // Objects are the protocol's business; the base records none.
    EXPECT_EQ(Describe(entries), "x{128,3,4,5} \xC3\xA9t\xC3\xA9{128,-1,-1,0}");
}

// A listing that returns no objects is an error only when a non-empty prefix was asked for; a
// marker object alone, or any pseudo-directory below the prefix, counts as finding the folder.
TEST(FileEnumeratorTest, AListingThatFindsNothingFailsOnlyUnderAPrefix) {
    struct Case {
        const char* name;
        std::string prefix;
        std::vector<std::string> page;
        std::string outcome;
    };
    const Case kCases[] = {
        {"an empty container", "", {}, "0x0 :0"},
        {"a missing folder", "dir/", {}, "0x40011 Process:32"},
        {"an empty folder: its marker object", "dir/", {MarkerObject("dir/")}, "0x0 :0"},
        {"a folder without a marker object", "dir/", {"dir/a/"}, "0x0 :0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(ObjectPage(c.page)));
        stand_in.Enqueue(XmlAnswer(ObjectPage({})));
        DirectoryEntryMap entries;
        const Common::Error error =
            Thrown([&] { FileEnumerator(ContextFor(stand_in), &entries, "c", c.prefix).Process(); });
        EXPECT_EQ(Site(error), c.outcome);
        // Only the failing case has a location to check, so the file name is compared just when
        // the call threw.
        if (error.Failed()) {
            EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/file_enumerator");
        }
    }
}

// The checker asks for at most two objects and a single page: with the prefix's own marker object
// taking one slot, a second item is enough to tell that something else exists below it.
TEST(FileExistenceCheckerTest, OnePageOfTwoAndAnythingButThePrefixItself) {
    struct Case {
        const char* name;
        std::vector<std::string> page;
        bool flag;
    };
    const Case kCases[] = {
        {"nothing", {}, false},
        {"only the marker object", {MarkerObject("dir/")}, false},
        {"the marker object and an object", {MarkerObject("dir/"), "dir/x"}, true},
        {"a pseudo-directory", {"dir/sub/"}, true},
        {"an object without the marker", {"dir/x", "dir/y"}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(ObjectPage(c.page)));
        stand_in.Enqueue(XmlAnswer(ObjectPage({})));
        FileExistenceChecker checker(ContextFor(stand_in), "c", "dir/");
        checker.Process();
        // The flag is true exactly when the page names anything other than the marker object
        // "dir/" itself.
        EXPECT_EQ(checker.GetFlag(), c.flag);
        EXPECT_EQ(Lines(stand_in.Requests()),
                  std::vector<std::string>{"GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=2&prefix=dir/"})
            << "never a second page";
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
