// Renaming stored files against the HTTP stand-in: the requests in their
// order, and what happens when the source's deletion fails.
#include "core/network/storage/common/rest/file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/common/rest/stand_in_file_test.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace {

using Http::Testing::ErrorOf;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::RecordedRequest;

constexpr char kSourceNode[] = "c/11111111-2222-4333-8444-555555555555";
constexpr char kTargetNode[] = "c/66666666-7777-4888-8999-aaaaaaaaaaaa";

HttpAnswer Head(const char* node) {
    HttpAnswer answer(200);
    answer.Header("Content-Length", "4").Header("ETag", "e0").Header("X-Object-Meta-korvanechunks", node);
    answer.Header("X-Object-Meta-korvanechunksize", "4")
        .Header("X-Object-Meta-korvanesize", "6")
        .Header("X-Object-Meta-korvanephysicalsize", "6");
    return answer;
}

HttpAnswer Stored() { return std::move(HttpAnswer(201).Header("ETag", "e1")); }

// "METHOD target" with what a PUT carries that matters here.
std::string Describe(const RecordedRequest& request) {
    std::string line = request.method + " " + request.target;
    if (request.HasHeader("X-Copy-From")) line += " from " + request.HeaderValue("X-Copy-From");
    if (request.HasHeader("X-Fresh-Metadata")) line += " fresh";
    for (const char* key : {"korvanechunks", "korvanechunkstodelete", "korvanecopyfrom", "korvaneoperationid"}) {
        const std::string header = std::string("X-Object-Meta-") + key;
        if (request.HasHeader(header)) {
            line += " " + std::string(key) + (std::string(key) == "korvaneoperationid" ? "" : "=" + request.HeaderValue(header));
        }
    }
    return line;
}

class RestFileRenameTest : public Testing::StandInFileTest {
protected:
    RestFileRenameTest() : StandInFileTest(&Describe) {}

    std::shared_ptr<RestFile> Open() { return OpenFile("src", false); }
};

TEST_F(RestFileRenameTest, OntoAnExistingChunkedFile) {
    stand_in_.Enqueue(Head(kSourceNode));                 // the source
    stand_in_.Enqueue(Head(kTargetNode));                 // the target exists
    stand_in_.Enqueue(Stored());                          // the copy
    stand_in_.Enqueue(HttpAnswer(204));                   // the source's main object goes
    stand_in_.Enqueue(HttpAnswer(200).Header("Content-Type", "application/xml").Body(
        "<container><object><name>66666666-7777-4888-8999-aaaaaaaaaaaa/0000000000000004</name></object></container>"));
    stand_in_.Enqueue(HttpAnswer(204));                   // the target's old chunk
    stand_in_.Enqueue(HttpAnswer(200).Body("<container></container>"));
    stand_in_.Enqueue(Stored());                          // the final metadata
    auto file = Open();
    file->Rename("c", "dst");
    testing::internal::GetCapturedStderr();
    const std::string source = kSourceNode;
    const std::string target = kTargetNode;
    const std::vector<std::string> expected = {
        "HEAD /v1/AUTH_test/c/src",
        "HEAD /v1/AUTH_test/c/dst",
        "PUT /v1/AUTH_test/c/dst from c/src fresh korvanechunks=" + source + " korvanechunkstodelete=" + target +
            " korvanecopyfrom=c/src korvaneoperationid",
        "DELETE /v1/AUTH_test/c/src",
        "GET /v1/AUTH_test/c?format=xml&prefix=66666666-7777-4888-8999-aaaaaaaaaaaa/",
        "DELETE /v1/AUTH_test/" + target + "/0000000000000004",
        "GET /v1/AUTH_test/c?format=xml&marker=66666666-7777-4888-8999-aaaaaaaaaaaa/0000000000000004&prefix="
        "66666666-7777-4888-8999-aaaaaaaaaaaa/",
        "PUT /v1/AUTH_test/c/dst from c/dst fresh korvanechunks=" + source,
    };
    EXPECT_EQ(Requests(), expected) << "the final metadata carries neither the copy marks nor the old node";
}

TEST_F(RestFileRenameTest, OntoItsOwnPathSendsOnlyTheHead) {
    stand_in_.Enqueue(Head(kSourceNode));
    auto file = Open();
    file->Rename("c", "src");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Requests(), std::vector<std::string>{"HEAD /v1/AUTH_test/c/src"});
}

TEST_F(RestFileRenameTest, AFailedDeletionOfASourceStillThereUndoesTheCopy) {
    stand_in_.Enqueue(Head(kSourceNode));
    stand_in_.Enqueue(HttpAnswer(404));  // no target yet
    stand_in_.Enqueue(Stored());
    for (int i = 0; i < 4; ++i) stand_in_.Enqueue(HttpAnswer(500));  // the DELETE of the source
    stand_in_.Enqueue(Head(kSourceNode));  // the source is still there
    stand_in_.Enqueue(HttpAnswer(204));    // so the target's new main object goes
    auto file = Open();
    EXPECT_EQ(ErrorOf([&] { file->Rename("c", "dst"); }).Code(), 0x28001f4u);
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[7], "HEAD /v1/AUTH_test/c/src");
    EXPECT_EQ(requests[8], "DELETE /v1/AUTH_test/c/dst") << "never the node: only the copy's main object";
}

TEST_F(RestFileRenameTest, AnUndoneRenameOntoAChunkedFileDeletesTheOverwrittenTargetsNode) {
    // The copy replaced the target, whose node nothing names once the undo
    // has deleted the copy: it goes as after a rename that succeeds. The
    // rename still fails with the source's deletion's status.
    const std::string target = kTargetNode;
    const std::string listing = "GET /v1/AUTH_test/c?format=xml&prefix=66666666-7777-4888-8999-aaaaaaaaaaaa/";
    struct Case {
        const char* name;
        std::vector<HttpAnswer> answers;  // from the undo on
        std::vector<std::string> expected;  // the requests from the undo on
    };
    const std::string chunk_listing =
        "<container><object><name>66666666-7777-4888-8999-aaaaaaaaaaaa/0000000000000004</name></object></container>";
    const Case kCases[] = {
        {"the undo succeeds",
         {HttpAnswer(204), HttpAnswer(200).Header("Content-Type", "application/xml").Body(chunk_listing),
          HttpAnswer(204), HttpAnswer(200).Body("<container></container>")},
         {"DELETE /v1/AUTH_test/c/dst", listing, "DELETE /v1/AUTH_test/" + target + "/0000000000000004",
          "GET /v1/AUTH_test/c?format=xml&marker=66666666-7777-4888-8999-aaaaaaaaaaaa/0000000000000004&prefix="
          "66666666-7777-4888-8999-aaaaaaaaaaaa/"}},
        {"the node's deletion fails",
         {HttpAnswer(204), HttpAnswer(403)},
         {"DELETE /v1/AUTH_test/c/dst", listing}},
        // The stored target still names the node as chunks to delete: the
        // next open with recovery removes it.
        {"the undo fails", {HttpAnswer(403)}, {"DELETE /v1/AUTH_test/c/dst"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(Head(kSourceNode));
        stand_in.Enqueue(Head(kTargetNode));  // the target exists
        stand_in.Enqueue(Stored());           // the copy
        for (int i = 0; i < 4; ++i) stand_in.Enqueue(HttpAnswer(500));  // the DELETE of the source
        stand_in.Enqueue(Head(kSourceNode));  // the source is still there
        for (const HttpAnswer& answer : c.answers) stand_in.Enqueue(answer);
        auto context = Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                            std::make_shared<Testing::CountingTokenProvider>());
        auto environment = Swift::CreateEnvironment(context, u"");
        testing::internal::CaptureStderr();
        auto file = std::make_shared<Swift::File>(environment, "c", "src", false, false);
        EXPECT_EQ(ErrorOf([&] { file->Rename("c", "dst"); }).Code(), 0x28001f4u);
        testing::internal::GetCapturedStderr();
        std::vector<std::string> requests;
        for (const RecordedRequest& request : stand_in.Requests()) requests.push_back(Describe(request));
        ASSERT_GE(requests.size(), 8u);
        EXPECT_EQ(requests[7], "HEAD /v1/AUTH_test/c/src");
        EXPECT_EQ(std::vector<std::string>(requests.begin() + 8, requests.end()), c.expected);
    }
}

TEST_F(RestFileRenameTest, AFailedDeletionOfASourceAlreadyGoneGoesOn) {
    stand_in_.Enqueue(Head(kSourceNode));
    stand_in_.Enqueue(HttpAnswer(404));
    stand_in_.Enqueue(Stored());
    for (int i = 0; i < 4; ++i) stand_in_.Enqueue(HttpAnswer(500));
    stand_in_.Enqueue(HttpAnswer(404));  // the DELETE went through; only its answer was lost
    stand_in_.Enqueue(Stored());         // the final metadata
    auto file = Open();
    file->Rename("c", "dst");
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[8], "PUT /v1/AUTH_test/c/dst from c/dst fresh korvanechunks=" + std::string(kSourceNode));
}

}  // namespace
}  // namespace Storage
}  // namespace Network
