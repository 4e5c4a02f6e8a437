// The storage file's layout and reading against the HTTP stand-in, for what
// a real store cannot be made to answer on demand: chosen metadata, short
// and misplaced answers, failures in a chosen order.
#include "core/network/storage/common/rest/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace {

using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::RecordedRequest;

// Chunk objects are named by this node, then "/" and the 16-digit upper-case hex of their absolute
// offset, as the tables below expect. Its last segment is a lower-case GUID, the form the recovery
// test accepts.
constexpr char kNode[] = "chunks/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5";

using Http::Testing::ErrorOf;

// The answer to the HEAD of a main object of L bytes with chunk size C and
// logical size S, under kNode (no node when chunks is false).
HttpAnswer Head(std::uint64_t main_length, std::uint64_t chunk_size, std::uint64_t size, bool chunks = true) {
    // Content-Length carries the main object's length, and the X-Object-Meta headers carry the
    // layout. The metadata names differ in case (KORVANECHUNKSIZE against korvanesize), yet the
    // layout tests still see chunk size 4, so these names are matched without regard to case.
    HttpAnswer answer(200);
    answer.Header("Content-Length", std::to_string(main_length)).Header("ETag", "e1");
    // Leaving the node out describes a file that has no chunk objects yet, which is where the
    // write and recovery tests start.
    if (chunks) answer.Header("X-Object-Meta-korvanechunks", kNode);
    answer.Header("X-Object-Meta-KORVANECHUNKSIZE", std::to_string(chunk_size))
        .Header("X-Object-Meta-korvanesize", std::to_string(size))
        .Header("X-Object-Meta-korvanephysicalsize", std::to_string(size));
    return answer;
}

class RestFileTest : public ::testing::Test {
protected:
    // Each call builds a new context, environment and file over stand_in_. Settings and whatever
    // the file learned start fresh, while queued answers and recorded requests carry over between
    // calls within one test.
    std::shared_ptr<RestFile> Open(std::uint32_t max_parallel_reads = 0, bool recover = false) {
        context_ = Testing::MakeContext(Testing::MakeHttpClient(stand_in_.Url()),
                                        std::make_shared<Testing::CountingTokenProvider>());
        // This is set before the environment and file are built. 0 is what the direct-read tests
        // use; the read-ahead tests pass 1 or 4.
        context_->settings.max_parallel_reads = max_parallel_reads;
        environment_ = Swift::CreateEnvironment(context_, u"/chunks");
        // The file's constructor prints the object's hash to stderr, so construction is wrapped in
        // a capture that keeps the text for the hash test.
        testing::internal::CaptureStderr();
        auto file = std::make_shared<Swift::File>(environment_, "c", "f", false, recover);
        stderr_ = testing::internal::GetCapturedStderr();
        return file;
    }

    // The GETs the stand-in saw, as "target range".
    std::vector<std::string> Gets() const {
        // Only GETs are kept, so the HEAD and any PUT or DELETE are left out of the list.
        std::vector<std::string> gets;
        for (const RecordedRequest& request : stand_in_.Requests()) {
            if (request.method == "GET") gets.push_back(request.target + " " + request.HeaderValue("Range"));
        }
        return gets;
    }

    HttpStandIn stand_in_;
    std::shared_ptr<ConnectionContext> context_;
    std::shared_ptr<Swift::Environment> environment_;
    std::string stderr_;
};

// Constructing the file sends no request at all; the HEAD waits for the first call that needs the
// layout.
TEST_F(RestFileTest, ConstructionSendsNothingAndPrintsTheHash) {
    auto file = Open();
    EXPECT_EQ(stderr_, "SdbmHash('c/f')=6330ef0ada\n");
    // The two paths differ only in their last character, 'f' and 'a', which are five apart, and
    // the expected hashes differ by the same five in their last hex digit.
    EXPECT_EQ(SdbmHash("c/a"), 0x6330ef0ad5u);
    EXPECT_TRUE(stand_in_.Requests().empty());
    EXPECT_EQ(file->GetObjectPath(), "c/f");
}

// Head(10, 4, 20) means a 10-byte main object, chunk size 4 and logical size 20. Each call names
// the one object holding the start of the range and how much of the range it serves, so callers
// loop object by object.
TEST_F(RestFileTest, WhichObjectHoldsARange) {
    stand_in_.Enqueue(Head(10, 4, 20));
    auto file = Open();
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        const char* object;
        std::uint64_t first;
        std::uint64_t count;
    };
    const std::string node = kNode;
    // Chunks start at multiples of the chunk size counted from offset 0 of the file, except the
    // first, which starts where the main object ends. Offset 10 lands in chunk 0xA, which ends at
    // 12, so count is 2. Offset 19 lands in chunk 0x10 (16) at byte 3, with 1 byte left before
    // size 20. Offset 20 is the end and gives count 0.
    const Case kCases[] = {
        {8, 10, "c/f", 8, 2},
        {0, 100, "c/f", 0, 10},
        {10, 10, "/000000000000000A", 0, 2},
        {11, 100, "/000000000000000A", 1, 1},
        {12, 10, "/000000000000000C", 0, 4},
        {19, 5, "/0000000000000010", 3, 1},
        {20, 1, "", 0, 0},
    };
    for (const Case& c : kCases) {
        std::string object;
        // The 99s show that the call overwrites first and count. The object name is checked only
        // when count is nonzero.
        std::uint64_t first = 99;
        std::uint64_t count = 99;
        file->GetChunkAttributesToRead(c.offset, c.length, object, first, count);
        EXPECT_EQ(count, c.count) << c.offset;
        if (c.count == 0) continue;
        const std::string expected = c.object[0] == '/' ? node + c.object : std::string(c.object);
        EXPECT_EQ(object, expected) << c.offset;
        EXPECT_EQ(first, c.first) << c.offset;
    }
    EXPECT_EQ(Gets().size(), 0u) << "the layout reads only the HEAD";
}

// Each case gets its own HEAD (chunk size 4, size 100) and its own file. Every accepted case must
// return first as 0, so an accepted write starts at the start of its object.
TEST_F(RestFileTest, WhereAChunkWriteGoes) {
    struct Case {
        std::uint64_t main_length;
        std::uint64_t offset;
        std::uint64_t length;
        const char* object;
        std::uint64_t count;
        std::uint32_t line;  // of the refusal, 0 when accepted
    };
    // With a 4-byte main object, writes at 4 or 8 get at most one chunk, and offset 6 is refused.
    // An 8-byte main object refuses offsets 0 and 5. A 3-byte main object takes a write at 0 for a
    // whole chunk size (count 4). Offset 3 starts chunk 0x3, which ends at the boundary 4, so
    // count is 1.
    const Case kCases[] = {
        {4, 4, 10, "/0000000000000004", 4, 0},
        {4, 4, 3, "/0000000000000004", 3, 0},
        {4, 8, 10, "/0000000000000008", 4, 0},
        {4, 6, 10, nullptr, 0, 546},
        {8, 0, 10, nullptr, 0, 528},
        {8, 5, 10, nullptr, 0, 540},
        {3, 0, 10, "c/f", 4, 0},
        {3, 3, 10, "/0000000000000003", 1, 0},
    };
    for (const Case& c : kCases) {
        stand_in_.Enqueue(Head(c.main_length, 4, 100));
        auto file = Open();
        std::string object;
        std::uint64_t first = 99;
        std::uint64_t count = 0;
        const Common::Error error =
            ErrorOf([&] { file->GetChunkAttributesToWrite(c.offset, c.length, object, first, count); });
        // The refusals share one code and are told apart by the location each error records.
        if (c.line != 0) {
            EXPECT_EQ(error.Code(), 0x4000eu) << c.offset;
            EXPECT_EQ(error.Location().line, c.line) << c.offset;
            continue;
        }
        ASSERT_TRUE(error.Succeeded()) << c.offset << " " << Common::ErrorToString(error);
        const std::string expected = c.object[0] == '/' ? std::string(kNode) + c.object : std::string(c.object);
        EXPECT_EQ(object, expected) << c.offset;
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(count, c.count) << c.offset;
    }
}

// The HEAD has no node, so writing past the main object creates one: "/chunks/" from the
// environment's base folder, then 36 characters of lower-case hex and dashes. The object name ends
// in 0000000000800000, the hex of 8388608.
TEST_F(RestFileTest, ANewNodeIsALowerCaseGuidUnderTheBaseFolder) {
    stand_in_.Enqueue(Head(4, 4, 4, false));
    auto file = Open();
    std::string object;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    file->GetChunkAttributesToWrite(8388608, 4, object, first, count);
    const std::string chunks = file->GetProperties()->GetChunks();
    ASSERT_EQ(chunks.size(), std::string("/chunks/").size() + 36) << chunks;
    EXPECT_EQ(chunks.substr(0, 8), "/chunks/");
    for (char c : chunks.substr(8)) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    EXPECT_EQ(object, chunks + "/0000000000800000");
}

// With 0 configured, the size picks the chunk size: 0 gives 4194304 and 5000000 gives 8388608. A
// setting of 1000 gives 1024. The result is capped at 0x80000000 whether the size passes 2^31 or
// the setting is 0xFFFFFFFF.
TEST_F(RestFileTest, ChunkSizesFitThirtyTwoBits) {
    struct Case {
        std::uint32_t configured;
        std::uint64_t size;
        std::uint32_t chosen;
    };
    const Case kCases[] = {
        {0, 0, 4194304},
        {0, 5000000, 8388608},
        {1000, 10, 1024},
        {0, (std::uint64_t{1} << 31) + 1, 0x80000000u},  // over 2 GiB: capped, never 0
        {0xFFFFFFFFu, 0, 0x80000000u},
        {0, ~std::uint64_t{0}, 0x80000000u},
    };
    for (const Case& c : kCases) {
        auto file = Open();
        // The setting is changed after the file exists and still takes effect, so ChooseChunkSize
        // reads it from the shared context at call time.
        context_->settings.file_chunk_size = c.configured;
        EXPECT_EQ(file->ChooseChunkSize(c.size), c.chosen) << c.configured << " " << c.size;
    }
}

// X-Object-Meta-korvanechunkstodelete names a node left for removal. With recovery on, reading the
// properties lists that node's objects only when its last segment is a lower-case GUID. The
// listing goes to the container named by the first segment, with the rest of the path as prefix.
TEST_F(RestFileTest, OnlyNodesOfTheSystemsFormAreRemoved) {
    struct Case {
        const char* node;
        const char* listing;  // the listing request it leads to, empty for none
    };
    // An upper-case GUID, names without a GUID, and an empty segment after "chunks/" lead to no
    // listing. A bare GUID is a container of its own and is listed without a prefix.
    const Case kCases[] = {
        {"important-container", ""},
        {"container/data", ""},
        {"chunks/", ""},
        {"chunks/6F1C0D2E-3A4B-4C5D-8E6F-708192A3B4C5", ""},
        {"chunks/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5",
         "/v1/AUTH_test/chunks?format=xml&prefix=6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5/"},
        {"/base/dir/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5",
         "/v1/AUTH_test/base?format=xml&prefix=dir/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5/"},
        {"6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5", "/v1/AUTH_test/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5?format=xml"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.node);
        HttpStandIn stand_in;
        context_ = Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                        std::make_shared<Testing::CountingTokenProvider>());
        environment_ = Swift::CreateEnvironment(context_, u"/chunks");
        HttpAnswer head = Head(4, 4, 4, false);
        head.Header("X-Object-Meta-korvanechunkstodelete", c.node);
        stand_in.Enqueue(head);
        stand_in.SetDefaultAnswer(HttpAnswer(204));  // an empty listing, and any DELETE
        testing::internal::CaptureStderr();
        auto file = std::make_shared<Swift::File>(environment_, "c", "f", false, true);
        testing::internal::GetCapturedStderr();
        file->ReadPropertiesLocked();  // with recovery: the obsolete node goes
        std::vector<std::string> after_head;
        const auto requests = stand_in.Requests();
        // Starting at 1 skips the HEAD.
        for (std::size_t i = 1; i < requests.size(); ++i) after_head.push_back(requests[i].method + " " + requests[i].target);
        if (c.listing[0] == '\0') {
            // Nothing listed or deleted; the key goes, so the file shows again.
            EXPECT_EQ(after_head, std::vector<std::string>{"PUT /v1/AUTH_test/c/f"});
        } else {
            ASSERT_FALSE(after_head.empty());
            EXPECT_EQ(after_head.front(), std::string("GET ") + c.listing);
        }
    }
}

// The HEAD has a node but chunk size 0. Any read or write past the 4-byte main object raises
// 0x4000d, while a range inside the main object is still served.
TEST_F(RestFileTest, ChunksWithoutAChunkSizeAreCorrupted) {
    stand_in_.Enqueue(Head(4, 0, 10));
    auto file = Open();
    std::string object;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    EXPECT_EQ(ErrorOf([&] { file->GetChunkAttributesToRead(6, 2, object, first, count); }).Code(), 0x4000du);
    EXPECT_EQ(ErrorOf([&] { file->GetChunkAttributesToWrite(4, 2, object, first, count); }).Code(), 0x4000du);
    file->GetChunkAttributesToRead(1, 2, object, first, count);
    EXPECT_EQ(count, 2u) << "the main object stays readable";
}

// With no read-ahead, the 4-byte read at 8 takes bytes 8-9 from the main object and then bytes 0-1
// of chunk 0xA, one GET each. The Range bounds are inclusive.
TEST_F(RestFileTest, DirectReadGoesObjectByObject) {
    stand_in_.Enqueue(Head(10, 4, 20));
    stand_in_.Enqueue(HttpAnswer(206).Body("89"));
    stand_in_.Enqueue(HttpAnswer(206).Body("AB"));
    auto file = Open();
    char buffer[8] = {};
    std::uint64_t read = 0;
    file->Read(8, reinterpret_cast<std::uint8_t*>(buffer), 4, read, false);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, read), "89AB");
    const std::vector<std::string> expected = {"/v1/AUTH_test/c/f bytes=8-9",
                                               "/v1/AUTH_test/" + std::string(kNode) + "/000000000000000A bytes=0-1"};
    EXPECT_EQ(Gets(), expected);
}

TEST_F(RestFileTest, ReadsThatSendNothing) {
    stand_in_.Enqueue(Head(10, 4, 20));
    auto file = Open();
    char buffer[4];
    // read starts at 7 to show that a zero-length read still resets it to 0.
    std::uint64_t read = 7;
    file->Read(0, reinterpret_cast<std::uint8_t*>(buffer), 0, read, false);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(stand_in_.Requests().empty()) << "a read of 0 bytes sends nothing, not even the HEAD";
    // The read at 20, the logical size, makes the file send its HEAD and nothing else. The read at
    // 25, past the end, sends nothing more and leaves read at 0.
    file->Read(20, reinterpret_cast<std::uint8_t*>(buffer), 4, read, false);
    file->Read(25, reinterpret_cast<std::uint8_t*>(buffer), 4, read, false);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(stand_in_.Requests().size(), 1u) << "the HEAD only";
}

// Chunk 4 is answered with 404. Prefilling with 'x' shows that zeros were written into the buffer,
// and the read still counts all 4 bytes.
TEST_F(RestFileTest, AMissingChunkReadsAsZeros) {
    stand_in_.Enqueue(Head(4, 4, 12));
    stand_in_.SetDefaultAnswer(HttpAnswer(404).Body("<html>Not Found</html>"));
    auto file = Open();
    char buffer[4];
    std::memset(buffer, 'x', sizeof(buffer));
    std::uint64_t read = 0;
    file->Read(4, reinterpret_cast<std::uint8_t*>(buffer), 4, read, false);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

// The main object holds bytes 8-9. A body of 1 or 3 bytes, or a 200 carrying the whole object
// instead of the range, each raises 0x4000d from the same site.
TEST_F(RestFileTest, AnAnswerOfTheWrongLengthIsCorrupted) {
    struct Case {
        const char* name;
        HttpAnswer answer;
    };
    const Case kCases[] = {
        {"short", HttpAnswer(206).Body("8")},
        {"long", HttpAnswer(206).Body("89X")},
        {"the range ignored", HttpAnswer(200).Body("0123456789")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case queues a HEAD and one answer on the shared stand_in_ and opens a new file, so
        // that file's HEAD and GET take them in that order.
        stand_in_.Enqueue(Head(10, 4, 10));
        stand_in_.Enqueue(c.answer);
        auto file = Open();
        char buffer[2] = {'-', '-'};
        std::uint64_t read = 0;
        const Common::Error error =
            ErrorOf([&] { file->Read(8, reinterpret_cast<std::uint8_t*>(buffer), 2, read, false); });
        EXPECT_EQ(error.Code(), 0x4000du);
        EXPECT_EQ(error.Location().line, 368u);
        if (std::string(c.name) == "the range ignored") {
            EXPECT_EQ(std::string(buffer, 2), "--") << "no byte of it reached the buffer";
        }
    }
}

TEST_F(RestFileTest, ReadAheadServesAndFallsBackToADirectRead) {
    // One GET in flight at a time, so the stand-in's answers meet the
    // requests in order.
    stand_in_.Enqueue(Head(4, 4, 12));
    stand_in_.Enqueue(HttpAnswer(206).Body("0123"));
    for (int i = 0; i < 4; ++i) stand_in_.Enqueue(HttpAnswer(500).Body("busy"));  // every attempt of the next
    stand_in_.Enqueue(HttpAnswer(206).Body("4567"));  // the direct read of the same range
    stand_in_.Enqueue(HttpAnswer(206).Body("89AB"));
    // With one parallel read and advice for 0-12, the GETs go in this order: the main object's
    // 0-3, four failed attempts at chunk 4, a direct GET of the same range, then chunk 8. That is
    // 7 in all, with the direct one at index 5.
    auto file = Open(1);
    file->AdviseSequentialRead(0, 12);
    char buffer[12] = {};
    std::uint64_t read = 0;
    file->Read(0, reinterpret_cast<std::uint8_t*>(buffer), 12, read, false);
    EXPECT_EQ(read, 12u);
    EXPECT_EQ(std::string(buffer, read), "0123456789AB");
    const auto gets = Gets();
    ASSERT_EQ(gets.size(), 7u);
    EXPECT_EQ(gets[5], "/v1/AUTH_test/" + std::string(kNode) + "/0000000000000004 bytes=0-3")
        << "the failed range read again directly";
}

TEST_F(RestFileTest, BytesBeyondTheWindowAreReadDirectly) {
    stand_in_.Enqueue(Head(4, 4, 12));
    stand_in_.Enqueue(HttpAnswer(206).Body("0123"));  // the window: one chunk's worth
    stand_in_.Enqueue(HttpAnswer(206).Body("4567"));
    stand_in_.Enqueue(HttpAnswer(206).Body("89AB"));
    auto file = Open(1);
    char buffer[12] = {};
    std::uint64_t read = 0;
    file->Read(0, reinterpret_cast<std::uint8_t*>(buffer), 12, read, false);
    EXPECT_EQ(std::string(buffer, read), "0123456789AB");
    // There is one GET per object: the 4-byte main object, then chunks 4 and 8, each answered with
    // its queued 4 bytes.
    EXPECT_EQ(Gets().size(), 3u);
}

// The HEAD has a length but no layout metadata, so the advice starts no read-ahead even with 4
// parallel reads allowed. The read is one direct GET of the main object's 6 bytes.
TEST_F(RestFileTest, AnAdviceOnAFileWithoutChunkSizeStartsNoWindow) {
    HttpAnswer plain(200);
    plain.Header("Content-Length", "6");
    stand_in_.Enqueue(plain);
    stand_in_.Enqueue(HttpAnswer(206).Body("abcdef"));
    auto file = Open(4);
    file->AdviseSequentialRead(0, 6);
    char buffer[6];
    std::uint64_t read = 0;
    file->Read(0, reinterpret_cast<std::uint8_t*>(buffer), 6, read, false);
    EXPECT_EQ(std::string(buffer, read), "abcdef");
    EXPECT_EQ(Gets(), std::vector<std::string>{"/v1/AUTH_test/c/f bytes=0-5"});
}

}  // namespace
}  // namespace Storage
}  // namespace Network
