// The storage file's copies of its main object onto itself (size commits,
// a removal's mark, a rename's final metadata) against the HTTP stand-in:
// each is conditional on the entity tag the file object holds, that tag
// follows the file's own writes, and a refused condition is 0x40026.
#include "core/network/storage/common/rest/file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/common/rest/file_properties.h"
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
using Network::Testing::RecordedRequest;

constexpr char kNode[] = "c/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5";
// This is the code a 412 answer becomes; it is checked as the cause under FileChanged.
constexpr Common::ErrorCode kPreconditionFailed = Common::HttpStatusErrorCode::Base | 412;

// The main object's HEAD: main_length bytes in it, size in all, chunk size
// 4; no ETag header when etag is null.
HttpAnswer Head(std::uint64_t main_length, std::uint64_t size, bool chunks, const char* etag) {
    HttpAnswer answer(200);
    answer.Header("Content-Length", std::to_string(main_length));
    if (etag != nullptr) answer.Header("ETag", etag);
    if (chunks) answer.Header("X-Object-Meta-korvanechunks", kNode);
    answer.Header("X-Object-Meta-korvanechunksize", "4")
        .Header("X-Object-Meta-korvanesize", std::to_string(size))
        .Header("X-Object-Meta-korvanephysicalsize", std::to_string(size));
    return answer;
}

// The tag in each PUT answer lets a test see which stored write the file's next condition comes
// from.
HttpAnswer Stored(const char* etag) { return std::move(HttpAnswer(201).Header("ETag", etag)); }

// A 412 with an HTML body, which is what a store refusing a condition sends.
HttpAnswer Refused() { return std::move(HttpAnswer(412).Body("<html><h1>Precondition Failed</h1></html>")); }

// "METHOD target", and for a copy its source and condition.
std::string Describe(const RecordedRequest& request) {
    std::string line = request.method + " " + request.target;
    if (request.HasHeader("X-Copy-From")) line += " copy of " + request.HeaderValue("X-Copy-From");
    if (request.HasHeader("If-Match")) line += " if " + request.HeaderValue("If-Match");
    return line;
}

class RestFileEntityTagTest : public Testing::StandInFileTest {
protected:
    RestFileEntityTagTest() : StandInFileTest(&Describe) {}

    // Uploads on the calling thread, no periodic commit within the test.
    std::shared_ptr<RestFile> Open(const char* name = "f") {
        return OpenFile(name, false, [](ClientSettings& settings) {
            settings.file_chunk_size = 4;
            settings.max_parallel_writes = 0;
            settings.max_parallel_reads = 0;
            settings.size_update_period_ms = 600000;
        });
    }
};

// The tag is tried in three forms: plain, quoted and absent. A quoted tag is sent back exactly as
// received, and with no tag the copy has no If-Match. Head(4, 6) leaves 2 bytes in the chunk at 4.
// The append of "6789" rewrites that chunk as "4567" and puts "89" at 8.
TEST_F(RestFileEntityTagTest, ASizeCommitIsConditionalOnTheTagTheFileHolds) {
    const std::string node = kNode;
    struct Case {
        const char* etag;  // as the HEAD answers it; null: no ETag header
        const char* condition;
    };
    for (const Case& c : {Case{"e0", " if e0"}, Case{"\"e0\"", " if \"e0\""}, Case{nullptr, ""}}) {
        SCOPED_TRACE(c.etag != nullptr ? c.etag : "no tag");
        // stand_in_ is shared by every iteration, so the requests of earlier cases are cut off
        // using this count.
        const std::size_t before = stand_in_.Requests().size();
        stand_in_.Enqueue(Head(4, 6, true, c.etag));
        stand_in_.Enqueue(HttpAnswer(206).Body("45"));  // the partial last chunk read back
        stand_in_.Enqueue(Stored("c1"));                // the chunk at 4, completed
        stand_in_.Enqueue(Stored("c2"));                // the chunk at 8
        stand_in_.Enqueue(Stored("e0"));                // the self-copy
        auto file = Open();
        Append(*file, "6789");
        const Common::Error flushed = ErrorOf([&] { file->Flush(); });
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(flushed.Succeeded()) << Common::ErrorToString(flushed);
        std::vector<std::string> sent = Requests();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        const std::vector<std::string> expected = {
            "HEAD /v1/AUTH_test/c/f",
            "GET /v1/AUTH_test/" + node + "/0000000000000004",
            "PUT /v1/AUTH_test/" + node + "/0000000000000004",
            "PUT /v1/AUTH_test/" + node + "/0000000000000008",
            "PUT /v1/AUTH_test/c/f copy of c/f" + std::string(c.condition),
        };
        EXPECT_EQ(sent, expected);
    }
}

// The main object holds "ab" and has no chunks. It is read back and stored full as "ab67", and the
// tag e1 from that PUT, not e0, conditions the first copy. That copy answers e2, which conditions
// the next copy. The chunk answers c1 and c2 leave the held tag unchanged. The last copy's e3 is
// held at the end.
TEST_F(RestFileEntityTagTest, TheTagFollowsTheFilesOwnWritesOfTheMainObject) {
    stand_in_.Enqueue(Head(2, 2, false, "e0"));
    stand_in_.Enqueue(HttpAnswer(206).Body("ab"));  // the main object read back
    stand_in_.Enqueue(Stored("e1"));                // the main object, a full chunk
    stand_in_.Enqueue(Stored("c1"));                // the chunk at 4, at the flush
    stand_in_.Enqueue(Stored("e2"));                // the self-copy
    stand_in_.Enqueue(Stored("c2"));                // the chunk at 4 again, completed
    stand_in_.Enqueue(Stored("e3"));                // the next self-copy
    auto file = Open();
    Append(*file, "6789");
    file->Flush();
    Append(*file, "xy");
    file->Flush();
    testing::internal::GetCapturedStderr();
    const std::string node = file->GetProperties()->GetChunks();
    const std::vector<std::string> expected = {
        "HEAD /v1/AUTH_test/c/f",
        "GET /v1/AUTH_test/c/f",
        "PUT /v1/AUTH_test/c/f",
        "PUT /v1/AUTH_test/" + node + "/0000000000000004",
        "PUT /v1/AUTH_test/c/f copy of c/f if e1",
        "PUT /v1/AUTH_test/" + node + "/0000000000000004",
        "PUT /v1/AUTH_test/c/f copy of c/f if e2",
    };
    EXPECT_EQ(Requests(), expected) << "the upload's tag, then the copy's";
    EXPECT_EQ(file->GetProperties()->GetETag(), "e3");
}

// The refused self-copy becomes FileChanged, with the 412 code as its cause. There are exactly 5
// requests, so it is not retried. The size stays 6 and the tag stays e0 from the HEAD. Every later
// append or flush fails the same way, and the abort sends nothing.
TEST_F(RestFileEntityTagTest, ARefusedSizeCommitIsAChangedFileAndSticks) {
    stand_in_.Enqueue(Head(4, 6, true, "e0"));
    stand_in_.Enqueue(HttpAnswer(206).Body("45"));
    stand_in_.Enqueue(Stored("c1"));
    stand_in_.Enqueue(Stored("c2"));
    stand_in_.Enqueue(Refused());  // another writer has replaced the main object
    auto file = Open();
    Append(*file, "6789");
    const Common::Error flushed = ErrorOf([&] { file->Flush(); });
    EXPECT_EQ(flushed.Code(), Common::FileErrorCode::FileChanged) << Common::ErrorToString(flushed);
    EXPECT_EQ(flushed.Cause().Code(), kPreconditionFailed);
    const std::size_t sent = stand_in_.Requests().size();
    EXPECT_EQ(sent, 5u) << "the refused copy is not tried again";

    std::uint64_t size = 0;
    file->GetSize(size);
    EXPECT_EQ(size, 6u) << "nothing was committed";
    EXPECT_EQ(file->GetProperties()->GetETag(), "e0");
    EXPECT_EQ(ErrorOf([&] { Append(*file, "z"); }).Code(), Common::FileErrorCode::FileChanged);
    EXPECT_EQ(ErrorOf([&] { file->Flush(); }).Code(), Common::FileErrorCode::FileChanged);
    file->AbortIncompleteOperations();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stand_in_.Requests().size(), sent) << "a failed file sends nothing more";
}

TEST_F(RestFileEntityTagTest, RefusedMetadataCopiesAreChangedFiles) {
    struct Case {
        const char* name;
        std::vector<HttpAnswer> answers;
        std::function<void(RestFile&)> call;
        std::vector<std::string> expected;
    };
    // A removal marks the file by copying it onto itself under e0. A rename HEADs the target and
    // copies to it (answered e1), then deletes the source. Its final metadata copy on the target
    // is conditioned on e1, the tag of the copy that made it, not the source's e0.
    const std::vector<Case> cases = {
        {"a removal's mark",
         {Head(4, 6, true, "e0"), Refused()},
         [](RestFile& file) { file.Remove(); },
         {"HEAD /v1/AUTH_test/c/f", "PUT /v1/AUTH_test/c/f copy of c/f if e0"}},
        {"a rename's final metadata",
         {Head(4, 6, true, "e0"), HttpAnswer(404), Stored("e1"), HttpAnswer(204), Refused()},
         [](RestFile& file) { file.Rename("c", "dst"); },
         {"HEAD /v1/AUTH_test/c/f", "HEAD /v1/AUTH_test/c/dst", "PUT /v1/AUTH_test/c/dst copy of c/f",
          "DELETE /v1/AUTH_test/c/f", "PUT /v1/AUTH_test/c/dst copy of c/dst if e1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answers go to the shared stand_in_, so only the requests after this count belong to
        // the case.
        const std::size_t before = stand_in_.Requests().size();
        for (const HttpAnswer& answer : c.answers) stand_in_.Enqueue(answer);
        auto file = Open();
        const Common::Error error = ErrorOf([&] { c.call(*file); });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error.Code(), Common::FileErrorCode::FileChanged) << Common::ErrorToString(error);
        EXPECT_EQ(error.Cause().Code(), kPreconditionFailed);
        std::vector<std::string> sent = Requests();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(sent, c.expected) << "nothing after the refused copy";
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
