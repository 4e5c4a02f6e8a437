// The removal of every object under a prefix against the HTTP stand-in.
#include "core/network/storage/swift/client/multiple_objects_remover.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/core/network/storage/common/rest/listing_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace Swift {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Storage::Testing::Lines;
using Storage::Testing::ObjectPage;
using Storage::Testing::Site;
using Storage::Testing::Thrown;
using Storage::Testing::XmlAnswer;

class MultipleObjectsRemoverTest : public ::testing::Test {
protected:
    // A new context is built for each remover, so no client or token state carries over between
    // runs.
    std::shared_ptr<ConnectionContext> Context() {
        return Storage::Testing::MakeContext(Storage::Testing::MakeHttpClient(stand_in_.Url()),
                                             std::make_shared<Storage::Testing::CountingTokenProvider>());
    }

    HttpStandIn stand_in_;
};

TEST_F(MultipleObjectsRemoverTest, EveryObjectOfEveryPageIsDeleted) {
    // The page lists p/d/, which ends in a slash and is a pseudo-directory, so only two deletes
    // and two 204s follow. The next listing uses p/d/, the page's last name, as its marker.
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"p/a", "p/b/c", "p/d/"}, "chunks")));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(HttpAnswer(204));
    // The marker p/e f is sent percent-encoded as p/e%20f in both the delete and the next listing.
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"p/e f"}, "chunks")));
    stand_in_.Enqueue(HttpAnswer(204));
    // An empty page ends the removal, and no request follows it.
    stand_in_.Enqueue(XmlAnswer(ObjectPage({}, "chunks")));
    MultipleObjectsRemover(Context(), "chunks", "p").Process();
    EXPECT_EQ(Lines(stand_in_.Requests()),
              (std::vector<std::string>{
                  "GET /v1/AUTH_test/chunks?format=xml&prefix=p",
                  "DELETE /v1/AUTH_test/chunks/p/a",
                  "DELETE /v1/AUTH_test/chunks/p/b/c",
                  "GET /v1/AUTH_test/chunks?format=xml&marker=p/d/&prefix=p",
                  "DELETE /v1/AUTH_test/chunks/p/e%20f",
                  "GET /v1/AUTH_test/chunks?format=xml&marker=p/e%20f&prefix=p",
              }))
        << "a pseudo-directory entry is no object to delete";
}

TEST_F(MultipleObjectsRemoverTest, NamesAreDeletedAsTheStoreListsThem) {
    // U+0141 cut to one byte would be 'A': another object.
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"p/x\xC5\x81", "p/\xC3\xA9"}, "chunks")));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(XmlAnswer(ObjectPage({}, "chunks")));
    MultipleObjectsRemover(Context(), "chunks", "p").Process();
    const auto lines = Lines(stand_in_.Requests());
    ASSERT_EQ(lines.size(), 4u);
    // The name is percent-encoded byte by byte from its UTF-8 form, exactly as the store listed
    // it.
    EXPECT_EQ(lines[1], "DELETE /v1/AUTH_test/chunks/p/x%C5%81");
    EXPECT_EQ(lines[2], "DELETE /v1/AUTH_test/chunks/p/%C3%A9");
}

TEST_F(MultipleObjectsRemoverTest, AnEmptyPrefixListsTheWholeContainer) {
    // With an empty prefix, the listing query carries no prefix parameter at all, on the first
    // page and on the next.
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"0000000000400000"}, "6f1c")));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(XmlAnswer(ObjectPage({}, "6f1c")));
    MultipleObjectsRemover(Context(), "6f1c", "").Process();
    EXPECT_EQ(Lines(stand_in_.Requests()),
              (std::vector<std::string>{
                  "GET /v1/AUTH_test/6f1c?format=xml",
                  "DELETE /v1/AUTH_test/6f1c/0000000000400000",
                  "GET /v1/AUTH_test/6f1c?format=xml&marker=0000000000400000",
              }));
}

// A 409 on the second delete stops the run. The third object is never deleted and no further page
// is listed.
TEST_F(MultipleObjectsRemoverTest, AFailedDeleteEndsTheRemoval) {
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"p/a", "p/b", "p/c"}, "chunks")));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(HttpAnswer(409));
    const Common::Error error = Thrown([&] { MultipleObjectsRemover(Context(), "chunks", "p").Process(); });
    // The outer error wraps a cause raised in AcceptItem of the remover's own source file.
    EXPECT_EQ(error.Code(), 0x40014u);
    EXPECT_EQ(Site(error.Cause()), "0x2800199 AcceptItem:35");
    EXPECT_STREQ(error.Cause().Location().file, "core/network/storage/swift/client/multiple_objects_remover");
    EXPECT_EQ(Lines(stand_in_.Requests()),
              (std::vector<std::string>{
                  "GET /v1/AUTH_test/chunks?format=xml&prefix=p",
                  "DELETE /v1/AUTH_test/chunks/p/a",
                  "DELETE /v1/AUTH_test/chunks/p/b",
              }));
}

// A 404 counts as an object already gone. The removal goes on to p/c and then asks for the next
// page after it.
TEST_F(MultipleObjectsRemoverTest, AnObjectAlreadyGoneDoesNotStopTheRemoval) {
    stand_in_.Enqueue(XmlAnswer(ObjectPage({"p/a", "p/b", "p/c"}, "chunks")));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(HttpAnswer(404));
    stand_in_.Enqueue(HttpAnswer(204));
    stand_in_.Enqueue(XmlAnswer(ObjectPage({}, "chunks")));
    MultipleObjectsRemover(Context(), "chunks", "p").Process();
    EXPECT_EQ(Lines(stand_in_.Requests()),
              (std::vector<std::string>{
                  "GET /v1/AUTH_test/chunks?format=xml&prefix=p",
                  "DELETE /v1/AUTH_test/chunks/p/a",
                  "DELETE /v1/AUTH_test/chunks/p/b",
                  "DELETE /v1/AUTH_test/chunks/p/c",
                  "GET /v1/AUTH_test/chunks?format=xml&marker=p/c&prefix=p",
              }))
        << "the objects after the missing one are removed too";
}

}  // namespace
}  // namespace Swift
}  // namespace Storage
}  // namespace Network
