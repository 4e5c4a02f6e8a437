// The Swift environment's protocol operations against the HTTP stand-in:
// the requests each one sends and what it makes of the answers.
#include "core/network/storage/swift/client/environment.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/file_delegate.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/network/storage/common/rest/listing_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::RecordedRequest;
using Storage::Testing::AccountPage;
using Storage::Testing::Describe;
using Storage::Testing::Lines;
using Storage::Testing::MarkerObject;
using Storage::Testing::ObjectPage;
using Storage::Testing::Site;
using Storage::Testing::Thrown;
using Storage::Testing::XmlAnswer;

// The source file that errors of the environment record; the cause checks below compare against
// it.
constexpr char kSource[] = "core/network/storage/swift/client/environment";

// Every "X-Object-Meta-" header of a request, "name: value".
std::vector<std::string> MetadataHeaders(const RecordedRequest& request) {
    std::vector<std::string> found;
    for (const auto& header : request.headers) {
        // A case-insensitive compare of the first 14 characters, the length of "X-Object-Meta-".
        if (strncasecmp(header.first.c_str(), "X-Object-Meta-", 14) == 0) {
            found.push_back(header.first + ": " + header.second);
        }
    }
    return found;
}

class SwiftEnvironmentTest : public ::testing::Test {
protected:
    std::shared_ptr<Environment> MakeEnvironment(bool administrator = false, std::u16string home = u"") {
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in_.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        context->administrator = administrator;
        context->home_path = std::move(home);
        return CreateEnvironment(context, u"/chunks");
    }

    HttpStandIn stand_in_;
};

TEST_F(SwiftEnvironmentTest, ContainersAreMadeHiddenOnlyWhenAsked) {
    struct Case {
        bool hidden;
        std::vector<std::string> metadata;
    };
    // A hidden container carries one metadata header with the value 1, a plain one none. Both are
    // sent with Content-Length 0.
    const Case kCases[] = {
        {false, {}},
        {true, {"X-Object-Meta-korvanehidden: 1"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hidden);
        HttpStandIn stand_in;
        stand_in.Enqueue(HttpAnswer(201));
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        CreateEnvironment(context, u"")->CreateContainer("new one", c.hidden);
        const auto requests = stand_in.Requests();
        // The blank in the container name is sent percent-encoded as %20.
        ASSERT_EQ(Lines(requests), std::vector<std::string>{"PUT /v1/AUTH_test/new%20one"});
        EXPECT_EQ(MetadataHeaders(requests[0]), c.metadata);
        EXPECT_EQ(requests[0].HeaderValue("Content-Length"), "0");
    }
}

TEST_F(SwiftEnvironmentTest, AFolderIsAnEmptyObjectWithoutExpect) {
    stand_in_.Enqueue(HttpAnswer(201));
    MakeEnvironment()->CreateDirectory("c", "d/");
    const auto requests = stand_in_.Requests();
    ASSERT_EQ(Lines(requests), std::vector<std::string>{"PUT /v1/AUTH_test/c/d/"});
    // No Expect header: a body of zero length gives no reason to wait for a 100 Continue.
    EXPECT_FALSE(requests[0].HasHeader("Expect"));
    EXPECT_EQ(requests[0].HeaderValue("Content-Length"), "0");
    EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(SwiftEnvironmentTest, RequestsOfEachOperation) {
    struct Case {
        const char* name;
        std::function<void(Environment&)> run;
        std::string request;
    };
    // Query parameters appear sorted by name. CheckExists asks for at most 2 entries and
    // HasEntries for 1. DoesFileExist drops the leading slash of "/d/".
    const Case kCases[] = {
        {"remove a container", [](Environment& e) { e.RemoveContainer("c"); }, "DELETE /v1/AUTH_test/c"},
        {"remove a folder", [](Environment& e) { e.RemoveDirectory("c", "d/e/"); }, "DELETE /v1/AUTH_test/c/d/e/"},
        {"test a container", [](Environment& e) { e.DoesContainerExist("c"); }, "HEAD /v1/AUTH_test/c"},
        {"test an object", [](Environment& e) { e.DoesFileExist("c", "/d/"); }, "HEAD /v1/AUTH_test/c/d/"},
        {"list a folder", [](Environment& e) {
             DirectoryEntryMap entries;
             e.CreateFileEnumerator(entries, "c", "d/");
         },
         "GET /v1/AUTH_test/c?delimiter=/&format=xml&prefix=d/"},
        {"list the account", [](Environment& e) {
             DirectoryEntryMap entries;
             e.CreateContainerEnumerator(entries);
         },
         "GET /v1/AUTH_test/?format=xml"},
        {"check a folder", [](Environment& e) { e.CheckExists("c", "d/"); },
         "GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=2&prefix=d/"},
        {"look for a folder", [](Environment& e) { e.HasEntries("c", "d/"); },
         "GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=1&prefix=d/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        // Every case gets a page holding "d/" followed by an empty page that ends a paged listing.
        // Operations that send fewer requests leave answers unused; only the first request is
        // compared.
        stand_in.Enqueue(XmlAnswer(ObjectPage({"d/"})));
        stand_in.Enqueue(XmlAnswer(ObjectPage({})));
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        c.run(*CreateEnvironment(context, u""));
        EXPECT_EQ(Lines(stand_in.Requests()).at(0), c.request);
    }
}

TEST_F(SwiftEnvironmentTest, ExistenceTestsTellMissingFromFailed) {
    struct Case {
        std::vector<int> statuses;
        std::string container;  // outcome of DoesContainerExist
        std::string file;       // outcome of DoesFileExist
        bool exists;
    };
    // 204 and 200 mean the container or object exists. 404 and 301 mean it is missing, without an
    // error. 409 throws from ThrowIfError. The 500 answers throw from the test method itself, with
    // a code of their own.
    const Case kCases[] = {
        {{204}, "0x0 :0", "0x0 :0", true},
        {{200}, "0x0 :0", "0x0 :0", true},
        {{404}, "0x0 :0", "0x0 :0", false},
        {{301}, "0x0 :0", "0x0 :0", false},
        {{409}, "0x40014 ThrowIfError:120", "0x40014 ThrowIfError:120", false},
        {{500, 500, 500, 500}, "0x28001f4 DoesContainerExist:113", "0x28001f4 DoesFileExist:125", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.statuses.front());
        for (bool of_container : {true, false}) {
            HttpStandIn stand_in;
            for (int status : c.statuses) stand_in.Enqueue(HttpAnswer(status));
            auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                         std::make_shared<Storage::Testing::CountingTokenProvider>());
            auto environment = CreateEnvironment(context, u"");
            bool exists = false;
            const Common::Error error = Thrown([&] {
                exists = of_container ? environment->DoesContainerExist("c") : environment->DoesFileExist("c", "o");
            });
            EXPECT_EQ(Site(error), of_container ? c.container : c.file);
            EXPECT_EQ(exists, c.exists);
            // A denied test names the caller's site in its HTTP cause.
            if (error.Code() == 0x40014) {
                EXPECT_STREQ(error.Cause().Location().file, kSource);
                EXPECT_EQ(error.Cause().Location().line, of_container ? 113u : 125u);
            }
        }
    }
}

TEST_F(SwiftEnvironmentTest, ARegularFileReadsItsSizesAndTimeFromItsHead) {
    struct Case {
        const char* name;
        HttpAnswer head;
        std::string entry;
    };
    // Size metadata overrides Content-Length, so 7 rather than 3. Without it, the content length
    // serves for both sizes. Last-Modified becomes milliseconds since the epoch, 784887151 s ×
    // 1000. Without that header, the time is 0.
    const Case kCases[] = {
        {"a file of the library",
         HttpAnswer(200)
             .Header("Content-Length", "3")
             .Header("X-Object-Meta-Korvanesize", "7")
             .Header("X-Object-Meta-Korvanephysicalsize", "7")
             .Header("Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT"),
         "{0,7,7,784887151000}"},
        {"an object of another client",
         HttpAnswer(200).Header("Content-Length", "5").Header("Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT"),
         "{0,5,5,784887151000}"},
        {"no time", HttpAnswer(200).Header("Content-Length", "0"), "{0,0,0,0}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(c.head);
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        EXPECT_EQ(Describe(CreateEnvironment(context, u"")->GetDirectoryEntryForRegularFile("c", "d/o")), c.entry);
        EXPECT_EQ(Lines(stand_in.Requests()), std::vector<std::string>{"HEAD /v1/AUTH_test/c/d/o"});
    }
}

TEST_F(SwiftEnvironmentTest, AMissingObjectIsNoEntry) {
    stand_in_.Enqueue(HttpAnswer(404));
    // A 404 on the HEAD is raised as the code a missing folder gets.
    EXPECT_EQ(Thrown([&] { MakeEnvironment()->GetDirectoryEntryForRegularFile("c", "o"); }).Code(), 0x40011u);
}

// The HEAD names chunks to delete. The opened file reads its properties again, lists the node's
// chunks in "chunks", deletes each, reads the next page and rewrites its metadata without the key.
// The entry is then reported as missing.
TEST_F(SwiftEnvironmentTest, AnObjectWithObsoleteChunksLosesThemAndIsNoEntry) {
    const std::string kNode = "6f1c2a3b-0000-4000-8000-00000000abcd";
    const HttpAnswer head = HttpAnswer(200)
                                .Header("Content-Length", "0")
                                .Header("X-Object-Meta-Korvanesize", "0")
                                .Header("X-Object-Meta-Korvanephysicalsize", "0")
                                .Header("X-Object-Meta-Korvanechunkstodelete", "/chunks/" + kNode);
    stand_in_.Enqueue(head);
    stand_in_.Enqueue(head);  // the file's own read of its properties
    stand_in_.Enqueue(XmlAnswer(ObjectPage({kNode + "/0000000000400000"}, "chunks")));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(XmlAnswer(ObjectPage({}, "chunks")));
    stand_in_.Enqueue(HttpAnswer(201));  // the metadata written again without the key
    const Common::Error error = Thrown([&] { MakeEnvironment()->GetDirectoryEntryForRegularFile("c", "o"); });
    EXPECT_EQ(Site(error), "0x40011 GetDirectoryEntryForRegularFile:53");
    EXPECT_STREQ(error.Location().file, kSource);
    EXPECT_EQ(Lines(stand_in_.Requests()),
              (std::vector<std::string>{
                  "HEAD /v1/AUTH_test/c/o",
                  "HEAD /v1/AUTH_test/c/o",
                  "GET /v1/AUTH_test/chunks?format=xml&prefix=" + kNode + "/",
                  "DELETE /v1/AUTH_test/chunks/" + kNode + "/0000000000400000",
                  "GET /v1/AUTH_test/chunks?format=xml&marker=" + kNode + "/0000000000400000&prefix=" + kNode + "/",
                  "PUT /v1/AUTH_test/c/o",
              }));
}

TEST_F(SwiftEnvironmentTest, DirectoryListingsThroughThePathOperations) {
    struct Case {
        const char* name;
        std::u16string path;
        std::vector<std::string> page;
        std::string request;
        std::string entries;
        std::string outcome;
    };
    // The folder's own marker is left out, and names ending in "/" are directories. Blanks,
    // control bytes, trailing spaces and other bytes are kept as they are. A container root sends
    // no prefix. An empty page is an error only under a prefix, not at a container root.
    const Case kCases[] = {
        {"a folder", u"/c/dir", {MarkerObject("dir/"), "dir/f", "dir/x/", "dir/\xE6\x97\xA5\xE6\x9C\xAC"},
         "GET /v1/AUTH_test/c?delimiter=/&format=xml&prefix=dir/",
         "f{137,-1,-1,0} x{128,-1,-1,0} \xE6\x97\xA5\xE6\x9C\xAC{137,-1,-1,0}", "0x0 :0"},
        {"names with blanks, control bytes and non-characters", u"/c/d",
         {"d/ x", "d/a  b", "d/ctl\x01", "d/sp /", "d/tab\tb", "d/x\xEF\xBF\xBE", "d/zz "},
         "GET /v1/AUTH_test/c?delimiter=/&format=xml&prefix=d/",
         " x{137,-1,-1,0} a  b{137,-1,-1,0} ctl\x01{137,-1,-1,0} sp {128,-1,-1,0} tab\tb{137,-1,-1,0} "
         "x\xEF\xBF\xBE{137,-1,-1,0} zz {137,-1,-1,0}",
         "0x0 :0"},
        {"a container's root", u"/c", {"a", "b/"}, "GET /v1/AUTH_test/c?delimiter=/&format=xml",
         "a{137,-1,-1,0} b{128,-1,-1,0}", "0x0 :0"},
        {"an empty container", u"/c", {}, "GET /v1/AUTH_test/c?delimiter=/&format=xml", "", "0x0 :0"},
        {"a missing folder", u"/c/none", {}, "GET /v1/AUTH_test/c?delimiter=/&format=xml&prefix=none/", "",
         "0x40011 Process:32"},
        {"the account", u"/", {}, "GET /v1/AUTH_test/?format=xml", "a{128,-1,-1,0} b{128,-1,-1,0}", "0x0 :0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        // The account case gets a container page instead of an object page. The empty second page
        // ends the listing in every case.
        stand_in.Enqueue(XmlAnswer(c.path == u"/" ? AccountPage({"a", "b"}) : ObjectPage(c.page)));
        stand_in.Enqueue(XmlAnswer(ObjectPage({})));
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        DirectoryEntryMap entries;
        EXPECT_EQ(Site(Thrown([&] { CreateEnvironment(context, u"")->ReadDirectory(c.path, entries); })),
                  c.outcome);
        EXPECT_EQ(Describe(entries), c.entries);
        EXPECT_EQ(Lines(stand_in.Requests()).at(0), c.request);
    }
}

TEST_F(SwiftEnvironmentTest, AFolderIsEmptyWithNothingButItsMarkerObject) {
    struct Case {
        std::vector<std::string> page;
        bool empty;
    };
    // An empty page, or one holding only the marker, means empty. Any other entry, even a
    // subdirectory or a name that is just a blank, means not empty. One request is enough, because
    // a limit of 2 shows the marker and one more entry.
    const Case kCases[] = {
        {{}, true}, {{MarkerObject("d/")}, true}, {{MarkerObject("d/"), "d/x"}, false}, {{"d/y/"}, false},
        {{MarkerObject("d/"), "d/ "}, false}};
    for (const Case& c : kCases) {
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(ObjectPage(c.page)));
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        EXPECT_EQ(CreateEnvironment(context, u"")->CheckExists("c", "d/"), c.empty) << c.page.size();
        EXPECT_EQ(stand_in.Requests().size(), 1u);
    }
}

TEST_F(SwiftEnvironmentTest, TheAccountIsEmptyOnlyWithoutContainers) {
    struct Case {
        std::vector<std::string> containers;
        bool empty;
    };
    const Case kCases[] = {{{}, true}, {{"a"}, false}, {{"a", "b"}, false}};
    for (const Case& c : kCases) {
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(AccountPage(c.containers)));
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        // An empty container name and path make CheckExists list the account itself, with the same
        // limit of 2.
        EXPECT_EQ(CreateEnvironment(context, u"")->CheckExists("", ""), c.empty) << c.containers.size();
        EXPECT_EQ(Lines(stand_in.Requests()),
                  std::vector<std::string>{"GET /v1/AUTH_test/?delimiter=/&format=xml&limit=2"});
    }
}

TEST_F(SwiftEnvironmentTest, AFolderIsThereWhenAnythingIsListedUnderIt) {
    struct Case {
        std::vector<std::string> page;
        bool found;
    };
    // Anything listed, the marker included, counts as found. A limit of 1 keeps this to one page.
    const Case kCases[] = {
        {{}, false}, {{MarkerObject("d/")}, true}, {{"d/x"}, true}, {{"d/y/"}, true}};
    for (const Case& c : kCases) {
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(ObjectPage(c.page)));
        auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                     std::make_shared<Storage::Testing::CountingTokenProvider>());
        EXPECT_EQ(CreateEnvironment(context, u"")->HasEntries("c", "d/"), c.found) << c.page.size();
        EXPECT_EQ(stand_in.Requests().size(), 1u) << "one page only";
    }
}

TEST_F(SwiftEnvironmentTest, RemovingOrRenamingAContainerSendsNothing) {
    auto environment = MakeEnvironment();
    // All three refusals happen before any request is sent: removing a container as a file,
    // renaming a container to an object, and renaming an object to a container path. Each is
    // raised at its own site.
    EXPECT_EQ(Site(Thrown([&] { environment->RemoveFile(u"/c"); })), "0x40011 RemoveFile:108");
    EXPECT_EQ(Site(Thrown([&] { environment->RenameFile(u"/c", u"/c/o"); })), "0x4000e RenameFile:123");
    EXPECT_EQ(Site(Thrown([&] { environment->RenameFile(u"/c/o", u"/d"); })), "0x4000e RenameFile:132");
    EXPECT_TRUE(stand_in_.Requests().empty());
}

TEST_F(SwiftEnvironmentTest, OpenedFilesAreSwiftFilesInADelegateAndNothingIsSent) {
    auto environment = MakeEnvironment(false, u"/home");
    // Opening builds objects without touching the store. The object path is the home path joined
    // with the given path, leading slash dropped: "/home" and "/d/o" give "home/d/o".
    std::shared_ptr<Storage::File> opened = environment->OpenFile(std::u16string(u"/d/o"), false);
    auto delegate = std::dynamic_pointer_cast<FileDelegate>(opened);
    ASSERT_NE(delegate, nullptr);
    auto file = std::dynamic_pointer_cast<Swift::File>(delegate->file());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetObjectPath(), "home/d/o");
    EXPECT_EQ(file->GetEnvironment(), environment);
    // The base folder is the chunk path given to CreateEnvironment.
    EXPECT_EQ(environment->GetBaseFolder(), u"/chunks");
    EXPECT_TRUE(stand_in_.Requests().empty());
}

TEST_F(SwiftEnvironmentTest, OnlyAFileOpenedForAnExclusiveCreateIsCreatedExclusively) {
    auto environment = MakeEnvironment(false, u"/home");
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Storage::File>()> open;
        bool exclusive;
    };
    const Case kCases[] = {
        {"opened", [&] { return environment->OpenFile(std::u16string(u"/d/o"), false); }, false},
        {"opened to be made or emptied", [&] { return environment->OpenFile(std::u16string(u"/d/o"), true); },
         false},
        {"opened for an exclusive create", [&] { return environment->OpenNewFile(u"/d/o"); }, true},
    };
    for (const Case& c : kCases) {
        auto delegate = std::dynamic_pointer_cast<FileDelegate>(c.open());
        ASSERT_NE(delegate, nullptr) << c.name;
        auto file = std::dynamic_pointer_cast<Swift::File>(delegate->file());
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->GetObjectPath(), "home/d/o") << c.name;
        EXPECT_EQ(file->IsExclusiveCreate(), c.exclusive) << c.name;
    }
    // With the home "/home", the path "/" resolves to the home container itself, which cannot be
    // created as a file.
    EXPECT_EQ(Site(Thrown([&] { environment->OpenNewFile(u"/"); })), "0x40011 OpenNewFile:148")
        << "the home container is no file";
    EXPECT_TRUE(stand_in_.Requests().empty());
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
