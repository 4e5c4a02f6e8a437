// The paged listing loop and the container listing against the HTTP
// stand-in, whose answers are scripted listing pages.
#include "core/network/storage/common/rest/resource_enumerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file/xml_node.h"
#include "core/network/storage/common/rest/file_enumerator.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/traits.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/listings.h"
#include "core/network/storage/swift/client/traits.h"
#include "tests/core/network/storage/common/rest/listing_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Testing::Describe;
using Testing::Lines;
using Testing::ObjectPage;
using Testing::Thrown;
using Testing::XmlAnswer;

// Records the name of every listed object and pseudo-directory; answers 1
// at the name stop_at. Asks for pages of three, so that every query
// parameter of a listing shows.
class RecordingEnumerator final : public BlobEnumerator {
public:
    // Lists container c with delimiter "/", so names below the prefix come back one level deep, as
    // the expected request lines show; stop_at is kept for Record to compare each name against.
    RecordingEnumerator(std::shared_ptr<ConnectionContext> context, const std::string& prefix,
                        std::string stop_at = std::string())
        : BlobEnumerator(std::move(context), "c", prefix, "/"), stop_at_(std::move(stop_at)) {}

    // Names in the order the enumerator handed them over, across every page; public so tests can
    // compare the whole sequence.
    std::vector<std::string> accepted;

protected:
    // Adds limit=3 before the base class sets its own parameters; the expected request lines list
    // parameters alphabetically, with limit between format and marker.
    void PrepareRequest(RequestGet& request) override {
        request.SetQueryParameter("limit", "3");
        BlobEnumerator::PrepareRequest(request);
    }
    // Objects and pseudo-directories both go to Record, so one list keeps their listing order.
    int AcceptObject(const XmlNode& element) override { return Record(element); }
    int AcceptSubdir(const XmlNode& element) override { return Record(element); }

private:
    // Reads the mandatory name tag and converts it to UTF-8; answering 1 at stop_at is what
    // AnswerOneEndsTheListingAtOnce uses to stop the listing.
    int Record(const XmlNode& element) {
        accepted.push_back(ToUtf8(GetMandatoryTagText(element, "name")));
        return accepted.back() == stop_at_ ? 1 : 0;
    }

    std::string stop_at_;
};

// Each test gets its own scripted server and a context built by MakeContext with storage path
// /v1/AUTH_test, which is why every expected request begins with that path.
class ResourceEnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = Testing::MakeContext(Testing::MakeHttpClient(stand_in_.Url()),
                                        std::make_shared<Testing::CountingTokenProvider>());
    }

    HttpStandIn stand_in_;
    std::shared_ptr<ConnectionContext> context_;
};

// Each case runs one listing against an empty first page, so exactly one request is made and its
// line can be compared whole. The space in "dir one/" goes out as %20 while "/" stays as it is. An
// empty delimiter drops both the delimiter and prefix parameters, the existence check asks for
// limit=2, and only the Swift account form adds format=xml.
TEST_F(ResourceEnumeratorTest, QueryParametersOfEachListing) {
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<ConnectionContext>)> run;
        std::string request;
    };
    const Case kCases[] = {
        {"objects under a prefix",
         [](std::shared_ptr<ConnectionContext> context) { BlobEnumerator(context, "c", "dir one/", "/").Process(); },
         "GET /v1/AUTH_test/c?delimiter=/&format=xml&prefix=dir%20one/"},
        {"every object of a container",
         [](std::shared_ptr<ConnectionContext> context) { BlobEnumerator(context, "c", "", "").Process(); },
         "GET /v1/AUTH_test/c?format=xml"},
        {"the existence check",
         [](std::shared_ptr<ConnectionContext> context) { FileExistenceChecker(context, "c", "d/").Process(); },
         "GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=2&prefix=d/"},
        {"the account, in the base form",
         [](std::shared_ptr<ConnectionContext> context) {
             // The map only receives the containers found; the case checks just the request.
             DirectoryEntryMap entries;
             ContainerEnumerator(context, false, &entries).Process();
         },
         "GET /v1/AUTH_test/"},
        {"the account, in the Swift form",
         [](std::shared_ptr<ConnectionContext> context) {
             DirectoryEntryMap entries;
             Swift::ContainerEnumerator(context, false, &entries).Process();
         },
         "GET /v1/AUTH_test/?format=xml"},
    };
    // A fresh server per case keeps one case's requests out of the next case's list.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(ObjectPage({})));
        c.run(Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                   std::make_shared<Testing::CountingTokenProvider>()));
        EXPECT_EQ(Lines(stand_in.Requests()), std::vector<std::string>{c.request});
    }
}

// Trace with limit 3: page one holds dir/a, dir/b/, dir/c, so the next request carries
// marker=dir/c. Page two holds only dir/d and is not full, yet the loop still asks again with
// marker=dir/d. Only the third, empty page ends the listing.
TEST_F(ResourceEnumeratorTest, PagesFollowTheMarkerUntilAnEmptyPage) {
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"dir/a", "dir/b/", "dir/c"})));
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"dir/d"})));
    stand_in_.Enqueue(XmlAnswer(ObjectPage({})));
    RecordingEnumerator enumerator(context_, "dir/");
    enumerator.Process();
    EXPECT_EQ(enumerator.accepted, (std::vector<std::string>{"dir/a", "dir/b/", "dir/c", "dir/d"}));
    EXPECT_EQ(Lines(stand_in_.Requests()),
              (std::vector<std::string>{
                  "GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=3&prefix=dir/",
                  "GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=3&marker=dir/c&prefix=dir/",
                  "GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=3&marker=dir/d&prefix=dir/",
              }));
}

// Stopping at the first, the middle or the last name of a full page makes the enumerator drop the
// rest of that page. The queued page with "d" is never fetched, even though the first page filled
// the limit.
TEST_F(ResourceEnumeratorTest, AnswerOneEndsTheListingAtOnce) {
    struct Case {
        const char* stop_at;
        std::vector<std::string> accepted;
    };
    const Case kCases[] = {
        {"a", {"a"}},
        {"b/", {"a", "b/"}},
        {"c", {"a", "b/", "c"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stop_at);
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(ObjectPage({"a", "b/", "c"})));
        stand_in.Enqueue(XmlAnswer(ObjectPage({"d"})));
        RecordingEnumerator enumerator(
            Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                 std::make_shared<Testing::CountingTokenProvider>()),
            "", c.stop_at);
        enumerator.Process();
        EXPECT_EQ(enumerator.accepted, c.accepted);
        EXPECT_EQ(stand_in.Requests().size(), 1u) << "no second page although the first had a marker";
    }
}

// The first request has no marker and gets a, b. The second carries marker=b and gets a, b again.
// Both pages' names reach Record before the error, so the repetition is found only after the
// repeated page has been handed over. The third queued page is never asked for.
TEST_F(ResourceEnumeratorTest, AStoreThatRepeatsThePageItWasAskedPastIsRefused) {
    // A store that ignores the marker: the same page again and again (then
    // 500s, so that a loop that kept asking would end with another error).
    for (int i = 0; i < 3; ++i) stand_in_.Enqueue(XmlAnswer(ObjectPage({"a", "b"})));
    RecordingEnumerator enumerator(context_, "");
    // Thrown runs the lambda and returns the Common::Error it throws.
    const Common::Error error = Thrown([&] { enumerator.Process(); });
    EXPECT_EQ(error.Code(), 0x4000du);
    // The error must be raised inside Process of resource_enumerator, not in the HTTP layer.
    EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/resource_enumerator");
    EXPECT_STREQ(error.Location().function, "Process");
    EXPECT_EQ(error.Location().line, 44u);
    EXPECT_EQ(Lines(stand_in_.Requests()),
              (std::vector<std::string>{"GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=3",
                                        "GET /v1/AUTH_test/c?delimiter=/&format=xml&limit=3&marker=b"}));
    EXPECT_EQ(enumerator.accepted, (std::vector<std::string>{"a", "b", "a", "b"}));
}

// The first page always succeeds with one/ and two/, and the second fails in a different way per
// case. Entries gathered from the first page stay in the map after the error, and no third request
// follows.
TEST_F(ResourceEnumeratorTest, AFailedPageEndsTheListingAndKeepsWhatCameBefore) {
    struct Case {
        const char* name;
        HttpAnswer second_page;
        Common::ErrorCode code;
        const char* content;
    };
    // The first case carries name only as an attribute of subdir, with no name child, so the
    // error's content names the missing tag. The second is cut-off XML, and the third is a 409
    // answer.
    const Case kCases[] = {
        {"a pseudo-directory without a name", XmlAnswer("<container><subdir name=\"x/\"></subdir></container>"),
         0x2820002, "name"},
        {"not XML", XmlAnswer("<container><subdir>"), 0x2820001, nullptr},
        {"a denied listing", HttpAnswer(409).Body("conflict"), 0x40014, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(ObjectPage({"one/", "two/"})));
        stand_in.Enqueue(c.second_page);
        DirectoryEntryMap entries;
        FileEnumerator enumerator(Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                                       std::make_shared<Testing::CountingTokenProvider>()),
                                  &entries, "c", "");
        const Common::Error error = Thrown([&] { enumerator.Process(); });
        EXPECT_EQ(error.Code(), c.code);
        if (c.content != nullptr) {
            EXPECT_STREQ(error.GetString("content"), c.content);
        }
        // The names keep no trailing slash in the map.
        EXPECT_EQ(Describe(entries), "one{128,-1,-1,0} two{128,-1,-1,0}");
        EXPECT_EQ(stand_in.Requests().size(), 2u);
    }
}

// A listing of a container that does not exist is answered 404 with a page
// of text: the container is missing, not the transfer broken.
TEST_F(ResourceEnumeratorTest, AMissingContainerIsNotFound) {
    // A default answer serves 404 to every request, however many are made.
    stand_in_.SetDefaultAnswer(HttpAnswer(404).Body("<html><h1>Not Found</h1></html>"));
    RecordingEnumerator enumerator(context_, "x");
    const Common::Error error = Thrown([&] { enumerator.Process(); });
    EXPECT_EQ(error.Code(), 0x40011u) << Common::ErrorToString(error);
    EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/resource_enumerator");
    // A different recorded location in resource_enumerator than the repeated-page error, so the
    // two failures stay apart.
    EXPECT_EQ(error.Location().line, 40u);
    EXPECT_TRUE(enumerator.accepted.empty());
}

// The Swift vocabulary, except that containers whose names begin with
// "hidden-" are hidden: Swift itself hides none.
class HidingTraits final : public Traits {
public:
    // The Swift traits are built once; every override below except IsHiddenContainer forwards to
    // them unchanged.
    HidingTraits() : swift_(Swift::CreateTraits()) {}

    // Compares the first seven UTF-16 units with u"hidden-": "hidden-chunks" matches. A shorter
    // name such as "a" compares only its own length and so never matches.
    bool IsHiddenContainer(const XmlNode& element) override {
        return GetMandatoryTagText(element, "name").compare(0, 7, u"hidden-") == 0;
    }

    void PrepareListRequest(Request& request) override { swift_->PrepareListRequest(request); }
    void AddListingFormat(Request& request) override { swift_->AddListingFormat(request); }
    std::string GetETag(const Request& request) override { return swift_->GetETag(request); }
    std::uint64_t GetEntrySize(const XmlNode& element) override { return swift_->GetEntrySize(element); }
    std::uint64_t GetEntryTime(const XmlNode& element) override { return swift_->GetEntryTime(element); }
    const char* GetMarkerKey() override { return swift_->GetMarkerKey(); }
    std::string GetListingMarker(const XmlNode& listing) override { return swift_->GetListingMarker(listing); }
    const char* GetContainerListTag() override { return swift_->GetContainerListTag(); }
    const char* GetContainerTag() override { return swift_->GetContainerTag(); }
    const char* GetContainerNameTag() override { return swift_->GetContainerNameTag(); }
    const char* GetPrefixKey() override { return swift_->GetPrefixKey(); }
    const char* GetDelimiterKey() override { return swift_->GetDelimiterKey(); }
    const char* GetLimitKey() override { return swift_->GetLimitKey(); }
    const char* GetObjectListTag() override { return swift_->GetObjectListTag(); }
    const char* GetObjectTag() override { return swift_->GetObjectTag(); }
    const char* GetObjectNameTag() override { return swift_->GetObjectNameTag(); }
    const char* GetSubdirNameTag() override { return swift_->GetSubdirNameTag(); }
    const char* GetSubdirTag() override { return swift_->GetSubdirTag(); }
    const char* GetHeaderPrefix() override { return swift_->GetHeaderPrefix(); }
    const char* GetMetadataPrefix() override { return swift_->GetMetadataPrefix(); }
    void AddContainerListingFormat(Request& request) override { swift_->AddContainerListingFormat(request); }

private:
    std::shared_ptr<Traits> swift_;
};

// The account page lists a, hidden-chunks, known and z as container elements, and b inside another
// tag, which never becomes an entry. Only the administrator sees hidden-chunks. The second, empty
// page ends the listing after the loop has paged on with z, the last container.
TEST_F(ResourceEnumeratorTest, ContainersBecomeDirectoriesAndHiddenOnesOnlyForAdministrators) {
    struct Case {
        bool administrator;
        std::string entries;
    };
    const Case kCases[] = {
        {false, "a{128,-1,-1,0} known{128,7,8,9} z{128,-1,-1,0}"},
        {true, "a{128,-1,-1,0} hidden-chunks{128,-1,-1,0} known{128,7,8,9} z{128,-1,-1,0}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.administrator ? "administrator" : "user");
        HttpStandIn stand_in;
        stand_in.Enqueue(XmlAnswer(
            "<account name=\"AUTH_test\"><container><name>a</name></container><other><name>b</name></other>"
            "<container><name>hidden-chunks</name></container><container><name>known</name></container>"
            "<container><name>z</name></container></account>"));
        stand_in.Enqueue(XmlAnswer("<account name=\"AUTH_test\"></account>"));
        auto context = Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                            std::make_shared<Testing::CountingTokenProvider>());
        // Replaces the Swift traits MakeContext installed, so hiding goes through HidingTraits.
        context->traits = std::make_shared<HidingTraits>();
        DirectoryEntryMap entries;
        entries[u"known"] = DirEntry{kEntryNotYetRead, 7, 8, 9};  // an existing entry keeps all but its type
        Swift::ContainerEnumerator(context, c.administrator, &entries).Process();
        EXPECT_EQ(Describe(entries), c.entries);
        EXPECT_EQ(Lines(stand_in.Requests()),
                  (std::vector<std::string>{"GET /v1/AUTH_test/?format=xml", "GET /v1/AUTH_test/?format=xml&marker=z"}))
            << "the account listing pages on with the last container's name";
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
