#include "core/network/storage/swift/client/traits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/file/xml_node.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/utility.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using Network::Testing::HttpAnswer;

// The whole text is written in one call and parsed as a response body. The root node comes back,
// or an empty pointer if parsing yields none.
std::unique_ptr<XmlNode> Listing(const std::string& xml) {
    ResponseToSelfBufferReceiver receiver;
    std::size_t taken = 0;
    receiver.Write(xml.data(), xml.size(), &taken);
    std::unique_ptr<XmlNode> root;
    ParseResponseBody(receiver, root);
    return root;
}

TEST(SwiftTraitsTest, ListingMarkerIsTheGreatestNameInUtf8) {
    struct Case {
        const char* name;
        std::string xml;
        std::string marker;
    };
    // The marker is the greatest name by UTF-8 byte order, not the last one in document order.
    // "ab" wins even when listed first, and subdir entries count too. A four-byte sequence sorts
    // after the three-byte U+E000, an order that comparing UTF-16 units would reverse. Names are
    // kept verbatim, blanks and control bytes included, and an empty listing gives an empty
    // marker.
    const Case kCases[] = {
        {"objects and a pseudo-directory",
         "<container><object><name>a</name></object><object><name>ab</name></object>"
         "<subdir name=\"b/\"><name>b/</name></subdir></container>",
         "b/"},
        {"no entries", "<container name=\"c\"></container>", ""},
        {"a longer name wins over its prefix",
         "<container><object><name>ab</name></object><object><name>a</name></object></container>", "ab"},
        {"names beyond ASCII are sent as UTF-8",
         "<container><object><name>a</name></object><object><name>\xC3\xA9t\xC3\xA9</name></object>"
         "<object><name>\xE6\x97\xA5</name></object></container>",
         "\xE6\x97\xA5"},
        {"the store's order: a name beyond U+FFFF comes after U+E000",
         "<container><object><name>\xF0\x9F\x98\x80</name></object>"
         "<object><name>\xEE\x80\x80</name></object></container>",
         "\xF0\x9F\x98\x80"},
        {"a trailing blank is part of the last name",
         "<container><object><name>a</name></object><object><name>zz </name></object></container>", "zz "},
        {"control bytes and U+FFFF are part of the last name",
         "<container><object><name>a</name></object><object><name>z\x01\xEF\xBF\xBF</name></object></container>",
         "z\x01\xEF\xBF\xBF"},
        {"containers of an account listing",
         "<account><container><name>b</name></container><container><name>c</name></container></account>", "c"},
    };
    auto traits = CreateTraits();
    for (const Case& c : kCases) EXPECT_EQ(traits->GetListingMarker(*Listing(c.xml)), c.marker) << c.name;
}

TEST(SwiftTraitsTest, Vocabulary) {
    auto traits = CreateTraits();
    EXPECT_STREQ(traits->GetMarkerKey(), "marker");
    // Swift has no container-list tag, so the traits return null.
    EXPECT_EQ(traits->GetContainerListTag(), nullptr);
    EXPECT_STREQ(traits->GetContainerTag(), "container");
    EXPECT_STREQ(traits->GetPrefixKey(), "prefix");
    EXPECT_STREQ(traits->GetDelimiterKey(), "delimiter");
    EXPECT_STREQ(traits->GetLimitKey(), "limit");
    EXPECT_STREQ(traits->GetSubdirTag(), "subdir");
    EXPECT_STREQ(traits->GetMetadataPrefix(), "X-Object-Meta-");
    const auto entry = Listing(
        "<object><name>o</name><bytes>31</bytes><last_modified>2026-12-14T08:53:10.450200</last_modified></object>");
    EXPECT_EQ(traits->GetEntrySize(*entry), 31u);
    // The fraction of last_modified does not show: the time is a nonzero multiple of 1000.
    EXPECT_EQ(traits->GetEntryTime(*entry) % 1000, 0u);
    EXPECT_NE(traits->GetEntryTime(*entry), 0u);
    // An entry without bytes reports a size of 0.
    EXPECT_EQ(traits->GetEntrySize(*Listing("<object><name>o</name></object>")), 0u);
}

TEST(SwiftTraitsTest, ETagFromTheHeaderElseFromTheBody) {
    Network::Testing::HttpStandIn stand_in;
    auto context = Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in.Url()),
                                                 std::make_shared<Storage::Testing::CountingTokenProvider>());
    auto traits = CreateTraits();

    // When the header is present its value is used, and the body, which is not even XML, is never
    // read.
    stand_in.Enqueue(HttpAnswer(201).Header("ETag", "abc").Body("not xml"));
    RequestPutNoBody with_header(context.get(), "/c/o");
    with_header.Perform();
    EXPECT_EQ(traits->GetETag(with_header), "abc") << "the body is not looked at";

    stand_in.Enqueue(HttpAnswer(201).Body("<r><ETag>def</ETag></r>"));
    RequestPutNoBody with_body(context.get(), "/c/o");
    with_body.Perform();
    EXPECT_EQ(traits->GetETag(with_body), "def");

    stand_in.Enqueue(HttpAnswer(201).Body("<r/>"));
    RequestPutNoBody without(context.get(), "/c/o");
    without.Perform();
    // With neither a header nor an ETag element, GetETag must throw a Common::Error that names
    // ETag as its content. If nothing is thrown, ADD_FAILURE records the failure.
    try {
        traits->GetETag(without);
        ADD_FAILURE() << "no entity tag";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x2820002u);
        EXPECT_STREQ(error.GetString("content"), "ETag");
    }
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
