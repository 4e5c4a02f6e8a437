// The storage file's append road against the HTTP stand-in: the requests
// in their order, failures in a chosen place, and the periodic size commit.
#include "core/network/storage/common/rest/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/common/recording_trace_sink.h"
#include "tests/core/common/sync_test_support.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/common/rest/listing_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/core/network/storage/common/rest/stand_in_file_test.h"
#include "tests/support/http_stand_in.h"

namespace Network {
namespace Storage {
namespace {

using Http::Testing::ErrorOf;
using Network::Testing::HttpAnswer;
using Network::Testing::HttpStandIn;
using Network::Testing::RecordedRequest;

constexpr char kNode[] = "c/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5";

HttpAnswer Head(std::uint64_t main_length, std::uint64_t size, bool chunks) {
    HttpAnswer answer(200);
    answer.Header("Content-Length", std::to_string(main_length)).Header("ETag", "e0");
    if (chunks) answer.Header("X-Object-Meta-korvanechunks", kNode);
    answer.Header("X-Object-Meta-korvanechunksize", "4")
        .Header("X-Object-Meta-korvanesize", std::to_string(size))
        .Header("X-Object-Meta-korvanephysicalsize", std::to_string(size));
    return answer;
}

HttpAnswer Stored(const char* etag = "e1") { return std::move(HttpAnswer(201).Header("ETag", etag)); }

// "METHOD target", plus the body for PUTs and the metadata that matters.
std::string Describe(const RecordedRequest& request) {
    std::string line = request.method + " " + request.target;
    if (request.method != "PUT") return line;
    if (request.HasHeader("X-Copy-From")) line += " copy of " + request.HeaderValue("X-Copy-From");
    if (!request.body.empty()) line += " [" + request.body + "]";
    // The keys are tested in this fixed order, so an expected line lists korvanesize before
    // korvanechunksize before korvanenode, with if-none-match last; a PUT without a body or copy
    // source shows only its metadata.
    for (const char* key : {"korvanesize", "korvanechunksize", "korvanenode"}) {
        const std::string header = std::string("X-Object-Meta-") + key;
        if (request.HasHeader(header)) line += " " + std::string(key) + "=" + request.HeaderValue(header);
    }
    if (request.HasHeader("If-None-Match")) line += " if-none-match=" + request.HeaderValue("If-None-Match");
    return line;
}

// StandInFileTest receives Describe, so Requests() returns every request recorded on stand_in_ in
// the form Describe gives it.
class RestFileAppendTest : public Testing::StandInFileTest {
protected:
    RestFileAppendTest() : StandInFileTest(&Describe) {}

    // A chunk size of 4 lets the tests reason in 4-byte objects. A max_parallel_writes of 0
    // uploads on the calling thread, and 1 or more uploads in the background. The default period
    // of 600000 ms keeps the periodic size commit from firing unless a test lowers it.
    std::shared_ptr<RestFile> Open(std::uint32_t max_parallel_writes, bool truncate = false,
                                   std::uint64_t size_update_period_ms = 600000) {
        return OpenFile("f", truncate, [&](ClientSettings& settings) {
            settings.file_chunk_size = 4;
            settings.max_parallel_writes = max_parallel_writes;
            settings.max_parallel_reads = 0;
            settings.size_update_period_ms = size_update_period_ms;
        });
    }
};

// The answers are taken in request order, so the queue must follow the expected list. The main
// object is first made empty and then takes the first 4 bytes, "0123". The rest go to chunk
// objects at offsets 4 and 8. The size commit is a copy of c/f onto itself that carries
// korvanesize=10.
TEST_F(RestFileAppendTest, FirstAppendToAMissingObjectCreatesItEmpty) {
    stand_in_.Enqueue(HttpAnswer(404));  // HEAD of the main object
    stand_in_.Enqueue(HttpAnswer(204));  // HEAD of the container: the parent exists
    stand_in_.Enqueue(Stored());          // the empty main object
    stand_in_.Enqueue(Stored());          // the main object with data
    stand_in_.Enqueue(Stored());          // the chunk object at 4
    stand_in_.Enqueue(Stored());          // the chunk object at 8, at the flush
    stand_in_.Enqueue(Stored());          // the self-copy committing the size
    auto file = Open(0);
    Append(*file, "0123456789");
    file->Flush();
    // Stderr is read here, before the second flush, so the expected trace text covers only the
    // first flush.
    const std::string stderr_lines = testing::internal::GetCapturedStderr();
    const std::string node = file->GetProperties()->GetChunks();
    // The node is "c/" followed by 36 characters, the same shape as kNode, so it lies in the
    // file's own container.
    ASSERT_EQ(node.size(), 2u + 36u) << "a node in the file's container";
    const std::vector<std::string> expected = {
        "HEAD /v1/AUTH_test/c/f",
        "HEAD /v1/AUTH_test/c",
        "PUT /v1/AUTH_test/c/f korvanesize=0 korvanechunksize=4",
        "PUT /v1/AUTH_test/c/f [0123] korvanesize=4 korvanechunksize=4",
        "PUT /v1/AUTH_test/" + node + "/0000000000000004 [4567] korvanenode=c/f",
        "PUT /v1/AUTH_test/" + node + "/0000000000000008 [89] korvanenode=c/f",
        "PUT /v1/AUTH_test/c/f copy of c/f korvanesize=10 korvanechunksize=4",
    };
    EXPECT_EQ(Requests(), expected);
    // The whole captured text is compared, so any trace line added or reordered during the first
    // flush fails this check.
    EXPECT_EQ(stderr_lines, "SdbmHash('c/f')=6330ef0ada\n6330ef0ada 4\n6330ef0ada 8\n6330ef0ada a\n");

    file->Flush();
    // Both flushes share one queue of answers; the count still matching the expected list proves
    // the second flush sent no request.
    EXPECT_EQ(stand_in_.Requests().size(), expected.size()) << "a second flush with nothing new sends nothing";
    std::uint64_t size = 0;
    file->GetSize(size);
    // The size comes from the file's committed state, 4 bytes in the main object plus 6 in chunks.
    EXPECT_EQ(size, 10u);
}

// Head(4, 5, true) is a 5-byte file: 4 bytes in the main object and 1 in the chunk at 4. Appending
// "567xy" first reads that 1 byte back, so the chunk at 4 can be rewritten whole as "4567". The
// chunk at 8 gets "xy", and the commit sends 5 + 5 = 10.
TEST_F(RestFileAppendTest, AppendingToAnExistingFileRewritesItsPartialLastChunk) {
    stand_in_.Enqueue(Head(4, 5, true));
    stand_in_.Enqueue(HttpAnswer(206).Body("4"));  // the partial last chunk read back
    stand_in_.Enqueue(Stored());                   // the chunk at 4, completed
    stand_in_.Enqueue(Stored());                   // the chunk at 8
    stand_in_.Enqueue(Stored());                   // the self-copy
    auto file = Open(0);
    Append(*file, "567xy");
    file->Flush();
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> expected = {
        "HEAD /v1/AUTH_test/c/f",
        "GET /v1/AUTH_test/" + std::string(kNode) + "/0000000000000004",
        "PUT /v1/AUTH_test/" + std::string(kNode) + "/0000000000000004 [4567] korvanenode=c/f",
        "PUT /v1/AUTH_test/" + std::string(kNode) + "/0000000000000008 [xy] korvanenode=c/f",
        "PUT /v1/AUTH_test/c/f copy of c/f korvanesize=10 korvanechunksize=4",
    };
    EXPECT_EQ(Requests(), expected);
    // The range covers only byte 0, because the stored chunk holds 5 - 4 = 1 byte.
    EXPECT_EQ(stand_in_.Requests()[1].HeaderValue("Range"), "bytes=0-0");
}

TEST_F(RestFileAppendTest, AMissingPartialLastObjectFailsThePreparationAndUploadsNothing) {
    // The bytes read back are uploaded again as committed content: zeros in
    // place of a missing object would replace them in the store.
    struct Case {
        const char* name;
        HttpAnswer head;
        HttpAnswer missing;
        std::string read_back;
    };
    // There are three cases. In the first, a 404 has no body. In the second, a 404 has an HTML
    // page that must not be taken as chunk bytes. In the third, a file with no chunks keeps its 3
    // bytes in the main object, so the read-back is a GET of c/f itself.
    const Case kCases[] = {
        {"a chunk object, a bodiless 404", Head(4, 5, true), HttpAnswer(404),
         "GET /v1/AUTH_test/" + std::string(kNode) + "/0000000000000004"},
        {"a chunk object, a 404 with a page", Head(4, 5, true), HttpAnswer(404).Body("<html>Not Found</html>"),
         "GET /v1/AUTH_test/" + std::string(kNode) + "/0000000000000004"},
        {"the main object", Head(3, 3, false), HttpAnswer(404), "GET /v1/AUTH_test/c/f"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(c.head);
        stand_in.Enqueue(c.missing);
        // The default answer repeats the 404, so any retry of the read gets the same refusal. This
        // is why the loop below accepts any number of identical GETs after the HEAD.
        stand_in.SetDefaultAnswer(c.missing);
        context_ = Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                        std::make_shared<Testing::CountingTokenProvider>());
        context_->settings.file_chunk_size = 4;
        context_->settings.max_parallel_writes = 1;
        environment_ = Swift::CreateEnvironment(context_, u"");
        testing::internal::CaptureStderr();
        // The file is built directly on the new environment rather than through Open, which would
        // use the fixture's stand_in_.
        auto file = std::make_shared<Swift::File>(environment_, "c", "f", false, false);
        const Common::Error appended = ErrorOf([&] { Append(*file, "567xy"); });
        // The code and the source location are checked together, which pins the failure to the
        // preparation of the append stream rather than to a later upload.
        EXPECT_EQ(appended.Code(), 0x4000du);
        EXPECT_STREQ(appended.Location().function, "CreateAppendStream");
        EXPECT_EQ(appended.Location().line, 740u);
        // The flush reports the same code, so the failed preparation is not retried and nothing is
        // sent later.
        EXPECT_EQ(ErrorOf([&] { file->Flush(); }).Code(), 0x4000du) << "the file stays unprepared";
        // The abort ends any background work before stderr is read and the requests are listed.
        file->AbortIncompleteOperations();
        testing::internal::GetCapturedStderr();
        std::vector<std::string> requests;
        for (const RecordedRequest& request : stand_in.Requests()) requests.push_back(Describe(request));
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0], "HEAD /v1/AUTH_test/c/f");
        for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i], c.read_back) << "nothing uploaded";
    }
}

TEST_F(RestFileAppendTest, AFullBufferWrittenByAFlushIsNotUploadedAgain) {
    // Each flush finds the buffer exactly full; the next append must start
    // the next object instead of sending the flushed one again.
    struct Case {
        const char* name;
        std::uint32_t max_parallel_writes;
        HttpAnswer head;
        std::string first;    // fills the buffer
        std::string written;  // the chunk object the first flush writes, and its bytes
    };
    // In the third case the main object already holds 6 bytes, so the first buffer covers only
    // offsets 6 and 7, up to the boundary at 8. In every case the first commit is 8 (4 + 4 or 6 +
    // 2), and the second is 10 after "89" at 8.
    const Case kCases[] = {
        {"on the calling thread", 0, Head(4, 4, true), "4567", "0000000000000004 [4567]"},
        {"in the background", 1, Head(4, 4, true), "4567", "0000000000000004 [4567]"},
        // The first buffer behind a main object larger than a chunk has
        // less room: it ends on the next boundary.
        {"behind a large main object", 1, Head(6, 6, true), "67", "0000000000000006 [67]"},
    };
    // These are the prefixes shared by the expected chunk uploads and self-copies.
    const std::string chunks = "PUT /v1/AUTH_test/" + std::string(kNode) + "/";
    const std::string commit = "PUT /v1/AUTH_test/c/f copy of c/f korvanesize=";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        stand_in.Enqueue(c.head);
        // Every PUT succeeds whatever the count, so the exact list below is what shows that the
        // flushed buffer was not sent twice.
        stand_in.SetDefaultAnswer(Stored());
        context_ = Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                        std::make_shared<Testing::CountingTokenProvider>());
        context_->settings.file_chunk_size = 4;
        context_->settings.max_parallel_writes = c.max_parallel_writes;
        environment_ = Swift::CreateEnvironment(context_, u"");
        testing::internal::CaptureStderr();
        auto file = std::make_shared<Swift::File>(environment_, "c", "f", false, false);
        Append(*file, c.first);  // the buffer is exactly full
        file->Flush();
        Append(*file, "89");
        file->Flush();
        file->AbortIncompleteOperations();
        testing::internal::GetCapturedStderr();
        std::vector<std::string> requests;
        for (const RecordedRequest& request : stand_in.Requests()) requests.push_back(Describe(request));
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0], "HEAD /v1/AUTH_test/c/f");
        const std::vector<std::string> expected = {
            chunks + c.written + " korvanenode=c/f", commit + "8 korvanechunksize=4",
            chunks + "0000000000000008 [89] korvanenode=c/f", commit + "10 korvanechunksize=4"};
        // The HEAD has already been checked, so only what follows it is compared.
        EXPECT_EQ(std::vector<std::string>(requests.begin() + 1, requests.end()), expected);
    }
}

// With one background writer, "4567" fills the buffer that starts at 4. Appending "8" hands that
// full buffer to the upload, which gets the 403. The flush reports that error, and later calls
// fail at once. Only the HEAD and that one PUT are ever sent.
TEST_F(RestFileAppendTest, AFailedUploadFailsEveryLaterAppendAndFlush) {
    stand_in_.Enqueue(Head(4, 4, true));
    stand_in_.Enqueue(HttpAnswer(403));  // the chunk at 4
    auto file = Open(1);
    Append(*file, "4567");
    Append(*file, "8");  // queues the full buffer; its upload fails in the background
    const Common::Error flushed = ErrorOf([&] { file->Flush(); });
    EXPECT_EQ(flushed.Code(), 0x2800193u);
    EXPECT_EQ(ErrorOf([&] { Append(*file, "9"); }).Code(), 0x2800193u) << "at once, before any byte";
    EXPECT_EQ(ErrorOf([&] { file->Flush(); }).Code(), 0x2800193u);
    EXPECT_EQ(stand_in_.Requests().size(), 2u) << "nothing else is uploaded";
    const std::string lines = testing::internal::GetCapturedStderr();
    // The failure appears in the captured trace together with its error code.
    EXPECT_NE(lines.find("6330ef0ada 8 2800193\n"), std::string::npos) << lines;
}

// The chunk at 4 is stored as "45". Every queued attempt of the self-copy gets 500, so the flush
// fails. The size stays at the 4 from the HEAD rather than 6, because a size counts only once its
// commit succeeds.
TEST_F(RestFileAppendTest, ASizeIsCommittedOnlyOnceStored) {
    stand_in_.Enqueue(Head(4, 4, true));
    stand_in_.Enqueue(Stored());  // the chunk at 4
    for (int i = 0; i < 4; ++i) stand_in_.Enqueue(HttpAnswer(500));  // every attempt of the self-copy
    auto file = Open(0);
    Append(*file, "45");
    EXPECT_EQ(ErrorOf([&] { file->Flush(); }).Code(), 0x28001f4u);
    testing::internal::GetCapturedStderr();
    std::uint64_t size = 0;
    file->GetSize(size);
    EXPECT_EQ(size, 4u) << "the store still says 4";
}

TEST_F(RestFileAppendTest, UnflushedBytesAreTracedAndDroppedWhenAborted) {
    stand_in_.Enqueue(Head(4, 4, true));
    auto file = Open(1);
    // "45" does not fill the 4-byte buffer, so nothing is queued for upload.
    Append(*file, "45");
    // The sink is created after the append, so it records only what the aborts trace.
    Common::RecordingTraceSink sink;
    file->AbortIncompleteOperations();
    file->AbortIncompleteOperations();  // nothing the second time
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stand_in_.Requests().size(), 1u) << "the HEAD only: nothing uploaded";
    std::size_t unflushed = 0;
    for (const auto& message : sink.Messages()) {
        std::string text;
        // The text is narrowed one unit at a time, which is enough for the ASCII message searched
        // for.
        for (char16_t unit : message.text) text += static_cast<char>(unit);
        if (text.find("There is unflushed data for file c/f\n") != std::string::npos) ++unflushed;
    }
    // The count is checked only when tracing is on. The expectation is exactly 1, which also
    // covers the second abort tracing nothing.
    if (Common::GetTraceLevel() != Common::kTraceOff) {
        EXPECT_EQ(unflushed, 1u);
    }
}

TEST_F(RestFileAppendTest, ThePeriodicCommitNeverLowersTheStoredSize) {
    // An existing file of 5 bytes: the buffer starts at 4, below the
    // committed size, until more bytes come.
    stand_in_.Enqueue(Head(4, 5, true));
    stand_in_.Enqueue(HttpAnswer(206).Body("4"));
    // The period is 5 ms, so about 30 periods pass in the 150 ms sleep. Nothing new is uploaded,
    // so the uploaded end stays at 4, below the stored 5, and no self-copy may be sent.
    auto file = Open(1, false, 5);
    Append(*file, "5");
    // Many periods pass; no commit may send 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    file->AbortIncompleteOperations();
    testing::internal::GetCapturedStderr();
    for (const std::string& line : Requests()) EXPECT_EQ(line.find("copy of"), std::string::npos) << line;
    std::uint64_t size = 0;
    file->GetSize(size);
    // The size is still the 5 the HEAD reported.
    EXPECT_EQ(size, 5u);
}

TEST_F(RestFileAppendTest, ThePeriodicCommitCommitsWhatIsUploaded) {
    stand_in_.Enqueue(Head(4, 4, true));
    stand_in_.SetDefaultAnswer(Stored());
    auto file = Open(1, false, 5);
    // The commit must carry 8, the end of what was uploaded, not 9, which would include the
    // buffered byte.
    Append(*file, "45678");  // the chunk at 4 is uploaded; "8" stays in the buffer
    ASSERT_TRUE(Common::Testing::WaitUntil([&] {
        for (const std::string& line : Requests()) {
            if (line.find("copy of c/f korvanesize=8 korvanechunksize=4") != std::string::npos) return true;
        }
        return false;
    })) << "the commit of the uploaded chunk";
    file->AbortIncompleteOperations();
    testing::internal::GetCapturedStderr();
}

// Holds the first permit-taking section after its first permit until
// released, and counts every permit such sections take.
std::mutex g_gate_mutex;
std::condition_variable g_gate_changed;
// This counts the permits taken since the hook was installed, read and written under g_gate_mutex.
int g_permits_taken = 0;
// The test thread sets this to release the held section.
bool g_gate_open = false;

// This is called by the hook each time a section takes a permit. notify_all wakes the test thread
// that waits on the count. Only the first call waits, for at most 10 seconds, so a hang still ends
// the test.
void HoldFirstSection() {
    std::unique_lock<std::mutex> hold(g_gate_mutex);
    ++g_permits_taken;
    g_gate_changed.notify_all();
    if (g_permits_taken == 1) g_gate_changed.wait_for(hold, std::chrono::seconds(10), [] { return g_gate_open; });
}

// There are two permits, one for each parallel write. The flush takes one and is held. The close
// starts while it is held and must not take the second permit. After the release, the flush takes
// its second permit and the close then takes both, for 4 in all.
TEST_F(RestFileAppendTest, SectionsThatTakeEveryPermitTakeTurns) {
    stand_in_.Enqueue(Head(4, 4, true));
    stand_in_.SetDefaultAnswer(Stored());
    auto file = Open(2);
    Append(*file, "45");
    // The hook is installed after the append, so the first permit counted is the flush's and that
    // is the one held.
    internal::SetPermitTakenHookForTesting(HoldFirstSection);
    std::thread flush([&] { file->Flush(); });  // takes one permit, then is held
    {
        std::unique_lock<std::mutex> hold(g_gate_mutex);
        ASSERT_TRUE(g_gate_changed.wait_for(hold, std::chrono::seconds(10), [] { return g_permits_taken == 1; }));
    }
    std::thread close([&] { file->AbortIncompleteOperations(); });
    {
        // The close must not take the other permit while the flush holds
        // one: each would wait for the other's for ever.
        std::unique_lock<std::mutex> hold(g_gate_mutex);
        EXPECT_FALSE(g_gate_changed.wait_for(hold, std::chrono::milliseconds(200), [] { return g_permits_taken > 1; }))
            << "the close took a permit while the flush held the other";
        g_gate_open = true;
        g_gate_changed.notify_all();
    }
    flush.join();
    close.join();
    // The hook is global, so it is removed before the assertions, and no later test runs with it.
    internal::SetPermitTakenHookForTesting(nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_permits_taken, 4) << "two for the flush, then two for the close";
}

TEST_F(RestFileAppendTest, ADelayedUploadRacingFlushCommitsAndCloseLosesNothing) {
    stand_in_.Enqueue(Head(4, 4, true));
    // Every upload answers late, so that flushes, periodic commits and the
    // close all meet uploads in flight.
    stand_in_.SetDefaultAnswer(std::move(Stored().PauseBeforeHead(std::chrono::milliseconds(40))));
    auto file = Open(2, false, 1);
    std::string appended;
    for (int round = 0; round < 4; ++round) {
        // Each piece is 12 bytes, such as "1000abcdefgh", so four rounds append 48 bytes and the
        // file ends at 4 + 48 = 52.
        const std::string piece = std::to_string(1000 + round) + "abcdefgh";
        Append(*file, piece);
        appended += piece;
        if (round % 2 == 1) file->Flush();
    }
    file->Flush();
    file->AbortIncompleteOperations();
    testing::internal::GetCapturedStderr();
    // Every chunk of the file reached the store, and the last stored size
    // is the whole length.
    std::uint64_t chunks = 0;
    std::string last_size;
    for (const RecordedRequest& request : stand_in_.Requests()) {
        // Only chunk objects carry korvanenode. A partial chunk may be sent again when it is
        // completed, so the count can exceed the minimum.
        if (request.method == "PUT" && request.HasHeader("X-Object-Meta-korvanenode")) ++chunks;
        if (request.HasHeader("X-Object-Meta-korvanesize")) last_size = request.HeaderValue("X-Object-Meta-korvanesize");
    }
    // With the first 4 bytes in the main object, offsets 4 to 48 need (4 + 48) / 4 - 1 = 12 chunk
    // objects.
    EXPECT_GE(chunks, (4 + appended.size()) / 4 - 1);
    // This is the last size sent. A late commit of a smaller size would replace 52 here and fail
    // the check.
    EXPECT_EQ(last_size, std::to_string(4 + appended.size()));
}

TEST_F(RestFileAppendTest, AnExclusiveCreateMakesItsObjectOnlyWhereThereIsNone) {
    // The first flush of a file opened to be made, as the open runs it.
    struct Case {
        const char* name;
        bool exclusive;
        std::vector<HttpAnswer> answers;
        std::vector<std::string> requests;
        std::string outcome;
    };
    const std::string head = "HEAD /v1/AUTH_test/c/f";
    const std::string parent = "HEAD /v1/AUTH_test/c";
    const std::string create = "PUT /v1/AUTH_test/c/f korvanesize=0 korvanechunksize=4";
    const std::string exclusive_create = create + " if-none-match=*";
    // The outcome is Site()'s form of code and source location, with "0x0 :0" for success. An
    // exclusive create adds If-None-Match: * to the create. When the object already exists, it
    // stops after the HEAD, while a plain create empties the object with a PUT.
    const Case kCases[] = {
        {"exclusive: a missing object is made", true, {HttpAnswer(404), HttpAnswer(204), Stored()},
         {head, parent, exclusive_create}, "0x0 :0"},
        {"exclusive: the store's condition finds an object made meanwhile", true,
         {HttpAnswer(404), HttpAnswer(204), HttpAnswer(412)}, {head, parent, exclusive_create},
         "0x40013 EnsureAppendStream:174"},
        {"exclusive: an object that is there is neither emptied nor replaced", true, {Head(3, 3, false)}, {head},
         "0x40013 EnsureAppendStream:175"},
        // Any other create keeps its outcome.
        {"a missing object is made", false, {HttpAnswer(404), HttpAnswer(204), Stored()}, {head, parent, create},
         "0x0 :0"},
        {"a create the store refuses", false, {HttpAnswer(404), HttpAnswer(204), HttpAnswer(412)},
         {head, parent, create}, "0x4000a EnsureAppendStream:173"},
        {"an object that is there is emptied", false, {Head(3, 3, false), Stored()}, {head, create}, "0x0 :0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpStandIn stand_in;
        for (const HttpAnswer& answer : c.answers) stand_in.Enqueue(answer);
        // Any request beyond those queued gets 500, which shows up both in the outcome and as an
        // extra line.
        stand_in.SetDefaultAnswer(HttpAnswer(500));
        context_ = Testing::MakeContext(Testing::MakeHttpClient(stand_in.Url()),
                                        std::make_shared<Testing::CountingTokenProvider>());
        context_->settings.file_chunk_size = 4;
        context_->settings.max_parallel_writes = 1;
        environment_ = Swift::CreateEnvironment(context_, u"");
        testing::internal::CaptureStderr();
        // The true flag marks the file as opened to be made, so its first flush runs the create.
        auto file = std::make_shared<Swift::File>(environment_, "c", "f", true, false);
        if (c.exclusive) file->SetExclusiveCreate();
        EXPECT_EQ(Testing::Site(ErrorOf([&] { file->Flush(); })), c.outcome);
        file->AbortIncompleteOperations();
        testing::internal::GetCapturedStderr();
        std::vector<std::string> requests;
        for (const RecordedRequest& request : stand_in.Requests()) requests.push_back(Describe(request));
        EXPECT_EQ(requests, c.requests);
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
