// Appending to stored files in the real object store of the test bed, read
// back through fresh file objects and checked object by object with plain
// requests; faults the store cannot be made to show come from a fault proxy
// in front of it.
#include "core/network/storage/common/rest/file.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"
#include "tests/support/fault_proxy.h"

namespace Network {
namespace Storage {
namespace {

using Http::Testing::ErrorOf;
using Network::Testing::FaultKind;
using Network::Testing::FaultProxy;
using Network::Testing::FaultRule;
using Testing::RandomName;

// The location given to PerformAndCheck for requests the tests send themselves.
const Common::ErrorLocation kHere = Common::MakeErrorLocation("tests/integration", "Append", 1);
// Set as the chunk size in SetUp, so the sizes below, written as multiples of it plus a remainder,
// decide how many chunk objects a file gets and how full the last one is.
constexpr std::uint32_t kChunk = 65536;

// The same seed always gives the same bytes, so data written and data read back can be compared;
// each 32-bit draw is cut to one char.
std::string RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// The offset as sixteen upper-case hex digits, zero-padded, which is how chunk objects under a
// node are named: 65536 gives "0000000000010000". The buffer has room for the terminating null.
std::string Hex16(std::uint64_t offset) {
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016llX", static_cast<unsigned long long>(offset));
    return digits;
}

// Each test gets a new container with a random name in the test bed's store. If SetUp's assertion
// fails, environment_ stays null and TearDown does nothing. context_ is shared with environment_,
// so settings changed in a test reach files opened after the change.
class AppendIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = Testing::TestBedContext(Testing::TestBedTokens());
        ASSERT_NE(context_, nullptr);
        // Set before the environment is created, so it and every file made through it see the
        // chunk size.
        context_->settings.file_chunk_size = kChunk;
        environment_ = Swift::CreateEnvironment(context_, u"");
        container_ = RandomName("zov-append-");
        environment_->CreateContainer(container_, false);
    }

    // The whole container is removed through a file object; a failed cleanup fails the test.
    void TearDown() override {
        if (environment_ == nullptr) return;
        auto cleaner = Open("cleaner", false);
        const Common::Error error = ErrorOf([&] { cleaner->RemoveFolder(container_, ""); });
        EXPECT_TRUE(error.Succeeded()) << Common::ErrorToString(error);
    }

    // In the fixture's environment, or in the one given.
    std::shared_ptr<RestFile> Open(const std::string& name, bool truncate,
                                   std::shared_ptr<Swift::Environment> environment = nullptr) {
        // Anything written to stderr while the file object is constructed is captured and thrown
        // away.
        testing::internal::CaptureStderr();
        auto file = std::make_shared<Swift::File>(environment != nullptr ? environment : environment_, container_,
                                                  name, truncate, false);
        testing::internal::GetCapturedStderr();
        return file;
    }

    // The same account with the same settings, through the proxy.
    std::shared_ptr<Swift::Environment> Through(const FaultProxy& proxy) {
        // A second context for the same account whose address is the proxy's, with the fixture's
        // settings copied at this moment, so a setting must be changed before the call to count.
        // It is null when the test bed gives no context, and callers assert against that.
        auto context = Testing::TestBedContext(Testing::TestBedTokens(), proxy.Url());
        if (context == nullptr) return nullptr;
        context->settings = context_->settings;
        return Swift::CreateEnvironment(context, u"");
    }

    // Stores the file whole, flushed and closed.
    void Store(const std::string& name, const std::string& data) {
        // Pieces of 50000 bytes do not line up with the 65536-byte chunks, so chunk edges fall
        // inside pieces.
        auto file = Open(name, false);
        AppendInPieces(*file, data, 50000);
        file->AbortIncompleteOperations();
    }

    // Appends in pieces of odd sizes, then flushes.
    void AppendInPieces(RestFile& file, const std::string& data, std::size_t piece) {
        // The last piece is whatever is left: 5 * 65536 + 1234 bytes in pieces of 7777 make 42
        // full pieces and one of 2280.
        testing::internal::CaptureStderr();
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::size_t n = std::min(piece, data.size() - at);
            file.Append(reinterpret_cast<const std::uint8_t*>(data.data() + at), n);
        }
        file.Flush();
        testing::internal::GetCapturedStderr();
    }

    // A fresh file object reads the stored size and then the bytes. The result is cut to what Read
    // reports, so a short read shows as a mismatch. An empty file skips Read, since there is no
    // byte to point at.
    std::string ReadWhole(const std::string& name) {
        auto file = Open(name, false);
        std::uint64_t size = 0;
        file->GetSize(size);
        std::string bytes(size, '\0');
        std::uint64_t read = 0;
        if (size != 0) file->Read(0, reinterpret_cast<std::uint8_t*>(&bytes[0]), size, read, false);
        bytes.resize(read);
        return bytes;
    }

    // A plain request for the object's properties, past the file classes under test.
    BlobProperties Head(const std::string& path) { return GetBlobProperties(context_, path); }

    std::shared_ptr<ConnectionContext> context_;
    std::shared_ptr<Swift::Environment> environment_;
    std::string container_;
};

// Each parallelism writes its own file in its own folder, with a name holding a space and a
// non-ASCII letter. 5 * 65536 + 1234 bytes make a full main object and five chunk objects at
// offsets 65536 to 327680, the last holding 1234 bytes.
TEST_F(AppendIntegrationTest, ChunkedFilesRoundTripWithEveryParallelism) {
    for (std::uint32_t parallel : {0u, 1u, 4u}) {
        SCOPED_TRACE(parallel);
        context_->settings.max_parallel_writes = parallel;
        const std::string name = "dir " + std::to_string(parallel) + "/data \xC3\xA9.bin";
        // The folder is made first, since appending needs the parent folder to exist, as the next
        // test shows.
        environment_->CreateDirectory(container_, "dir " + std::to_string(parallel) + "/");
        const std::string data = RandomBytes(5 * kChunk + 1234, parallel);
        {
            auto file = Open(name, false);
            AppendInPieces(*file, data, 7777);
            file->AbortIncompleteOperations();
        }
        EXPECT_EQ(ReadWhole(name), data) << "byte for byte through a fresh open";

        // The layout in the store: a full main object, chunk objects under
        // the node, the sizes in the metadata.
        const std::string path = container_ + "/" + name;
        const FileProperties stored(Head(path));
        EXPECT_EQ(stored.GetSize(), data.size());
        EXPECT_EQ(stored.GetPhysicalSize(), data.size());
        EXPECT_EQ(stored.GetMainLength(), kChunk);
        EXPECT_EQ(stored.GetChunkSize(), kChunk);
        // The node must lie in the same container as the file.
        ASSERT_EQ(stored.GetChunks().compare(0, container_.size() + 1, container_ + "/"), 0) << stored.GetChunks();
        for (std::uint64_t offset = kChunk; offset < data.size(); offset += kChunk) {
            const BlobProperties chunk = Head(stored.GetChunks() + "/" + Hex16(offset));
            // Each chunk holds what is left, up to a chunk: at offset 327680 that is 1234 bytes.
            EXPECT_EQ(ReadContentLength(chunk), std::min<std::uint64_t>(kChunk, data.size() - offset)) << offset;
            // Every chunk object names the main object's path as its node.
            EXPECT_EQ(ReadMetadataText(chunk, MetadataKey::kNode), path);
        }
    }
}

TEST_F(AppendIntegrationTest, TheFirstAppendToAMissingObjectCreatesItWithTheThreeKeys) {
    auto file = Open("new", false);
    testing::internal::CaptureStderr();
    file->Flush();  // prepares: the empty object is made
    testing::internal::GetCapturedStderr();
    // The object is there with no content yet with all three size keys written.
    const BlobProperties made = Head(container_ + "/new");
    EXPECT_EQ(ReadContentLength(made), 0u);
    EXPECT_EQ(ReadMetadataText(made, MetadataKey::kChunkSize), std::to_string(kChunk));
    EXPECT_EQ(ReadMetadataText(made, MetadataKey::kSize), "0");
    EXPECT_EQ(ReadMetadataText(made, MetadataKey::kPhysicalSize), "0");
    file->AbortIncompleteOperations();

    // Its parent folder was never made, so preparing the file fails.
    auto missing_parent = Open("no such folder/f", false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ErrorOf([&] { missing_parent->Flush(); }).Code(), 0x40011u) << "the parent folder must exist";
    testing::internal::GetCapturedStderr();
}

// The first write ends 1000 bytes into the second chunk, so the second writer has to continue that
// partial last object and not start a new one.
TEST_F(AppendIntegrationTest, AppendingToAnExistingFileOfAnOddSize) {
    context_->settings.max_parallel_writes = 1;
    const std::string first = RandomBytes(kChunk + 1000, 7);
    const std::string second = RandomBytes(2 * kChunk + 5, 8);
    auto file = Open("grown", false);
    AppendInPieces(*file, first, 10000);
    file->AbortIncompleteOperations();
    auto again = Open("grown", false);
    AppendInPieces(*again, second, 33333);
    again->AbortIncompleteOperations();
    EXPECT_EQ(ReadWhole("grown"), first + second);
}

// After one committed chunk, appending kChunk + 100 bytes fills a second chunk, which goes to
// upload, and leaves 100 bytes in the buffer; reads are then taken from each of the three ranges
// before and after a flush.
TEST_F(AppendIntegrationTest, ReadingWhileAppending) {
    context_->settings.max_parallel_writes = 1;
    const std::string data = RandomBytes(2 * kChunk + 100, 9);
    auto file = Open("live", false);
    // One piece of exactly one chunk, flushed, so the first chunk is committed.
    AppendInPieces(*file, data.substr(0, kChunk), kChunk);  // committed: one chunk's worth
    testing::internal::CaptureStderr();
    file->Append(reinterpret_cast<const std::uint8_t*>(data.data() + kChunk), kChunk + 100);
    testing::internal::GetCapturedStderr();
    // The chunk at kChunk is uploaded (or on its way) but not committed; the
    // last 100 bytes are in the current buffer.
    auto read_at = [&](std::uint64_t offset, std::uint64_t length) {
        std::string bytes(length, '\0');
        std::uint64_t read = 0;
        file->Read(offset, reinterpret_cast<std::uint8_t*>(&bytes[0]), length, read, false);
        bytes.resize(read);
        return bytes;
    };
    EXPECT_EQ(read_at(0, 1000), data.substr(0, 1000)) << "committed bytes";
    EXPECT_EQ(read_at(kChunk + 5, 10), "") << "uploaded but not committed: nothing";
    EXPECT_EQ(read_at(2 * kChunk, 100), data.substr(2 * kChunk, 100)) << "the current buffer, from memory";
    testing::internal::CaptureStderr();
    file->Flush();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_at(kChunk + 5, 10), data.substr(kChunk + 5, 10)) << "committed by the flush";
    file->AbortIncompleteOperations();
}

TEST_F(AppendIntegrationTest, EmptyingAChunkedFileKeepsItVisible) {
    context_->settings.max_parallel_writes = 1;
    const std::string data = RandomBytes(3 * kChunk, 10);
    auto file = Open("emptied", false);
    AppendInPieces(*file, data, kChunk);
    // Taken before the truncating open so its chunks can be looked for afterwards.
    const std::string old_node = file->GetProperties()->GetChunks();
    file->AbortIncompleteOperations();

    auto truncated = Open("emptied", true);
    testing::internal::CaptureStderr();
    truncated->Flush();  // prepared with truncate: the content goes, nothing is written
    testing::internal::GetCapturedStderr();
    truncated->AbortIncompleteOperations();

    // The emptied file must be left with no chunks waiting to be deleted and a size of zero.
    const BlobProperties stored = Head(container_ + "/emptied");
    EXPECT_EQ(ReadMetadataText(stored, MetadataKey::kChunksToDelete), "") << "not left behind in the store";
    EXPECT_EQ(ReadMetadataText(stored, MetadataKey::kSize), "0");
    const DirEntry entry = environment_->GetDirectoryEntryForRegularFile(container_, "emptied");
    EXPECT_EQ(entry.type, kEntryRegular) << "the emptied file is still there";
    EXPECT_EQ(entry.size, 0);
    std::string node_container;
    std::string node_prefix;
    // Splits "container/prefix" at its first slash.
    SplitFirstSegment(old_node, node_container, node_prefix);
    EXPECT_FALSE(environment_->DoesFileExist(node_container, node_prefix + "/" + Hex16(kChunk)))
        << "the old chunks are gone";
}

TEST_F(AppendIntegrationTest, RenameOntoANewNameAndOntoAnExistingChunkedFile) {
    context_->settings.max_parallel_writes = 1;
    const std::string first = RandomBytes(2 * kChunk + 10, 11);
    const std::string second = RandomBytes(3 * kChunk + 20, 12);
    // Both files are stored in 50000-byte pieces: a gets three objects, b four.
    for (const auto& named : {std::make_pair("a", first), std::make_pair("b", second)}) {
        auto file = Open(named.first, false);
        AppendInPieces(*file, named.second, 50000);
        file->AbortIncompleteOperations();
    }
    // Taken before b is overwritten, to check afterwards that its chunks went.
    const std::string b_node = FileProperties(Head(container_ + "/b")).GetChunks();
    // With an empty home path the first segment of a mounted path is the container.
    auto mounted = [&](const std::string& name) { return Utf8ToUtf16("/" + container_ + "/" + name); };

    testing::internal::CaptureStderr();
    environment_->RenameFile(mounted("a"), mounted("new name \xC3\xA9"));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(environment_->DoesFileExist(container_, "a"));
    EXPECT_EQ(ReadWhole("new name \xC3\xA9"), first);

    testing::internal::CaptureStderr();
    // Renaming onto an existing chunked file must leave no operation keys behind, describe and
    // list the target with the renamed data, and delete the target's old chunks.
    environment_->RenameFile(mounted("new name \xC3\xA9"), mounted("b"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadWhole("b"), first) << "b holds the renamed file";
    const BlobProperties stored = Head(container_ + "/b");
    EXPECT_EQ(ReadMetadataText(stored, MetadataKey::kChunksToDelete), "");
    EXPECT_EQ(ReadMetadataText(stored, MetadataKey::kCopyFrom), "");
    EXPECT_EQ(ReadMetadataText(stored, MetadataKey::kOperationId), "");
    const DirEntry entry = environment_->GetEntry(mounted("b"));
    EXPECT_EQ(entry.size, static_cast<std::int64_t>(first.size())) << "described, not hidden";
    DirectoryEntryMap listing;
    environment_->ReadDirectory(Utf8ToUtf16("/" + container_), listing);
    EXPECT_EQ(listing.count(u"b"), 1u);
    EXPECT_EQ(listing.count(u"new name \u00E9"), 0u);
    std::string node_container;
    std::string node_prefix;
    SplitFirstSegment(b_node, node_container, node_prefix);
    EXPECT_FALSE(environment_->DoesFileExist(node_container, node_prefix + "/" + Hex16(kChunk)))
        << "b's old chunks are gone";
}

TEST_F(AppendIntegrationTest, PendingDeletionsAreFinishedWhenAFileIsDescribed) {
    context_->settings.max_parallel_writes = 1;
    const std::string data = RandomBytes(2 * kChunk, 13);
    for (const char* name : {"marked", "obsolete"}) {
        auto file = Open(name, false);
        AppendInPieces(*file, data, kChunk);
        file->AbortIncompleteOperations();
    }
    // "marked" is in the middle of a removal; "obsolete" still names a node
    // to delete (an older node: the file's own one is kept by copying it).
    const FileProperties marked(Head(container_ + "/marked"));
    // The file's own metadata is rewritten in place by copying the object onto itself with fresh
    // metadata that carries the mark.
    FileProperties marks = marked;
    marks.SetToDelete();
    {
        RequestPutNoBody put(context_.get(), container_ + "/marked");
        put.SetHeader("X-Copy-From", PercentEncode(container_ + "/marked"));
        put.SetHeader("X-Fresh-Metadata", "True");
        WriteMetadata(marks, put);
        PerformAndCheck(put, kHere);
    }
    // A node name that neither file uses, in the same container.
    const std::string old_node = container_ + "/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5";
    {
        const std::string chunk = "old chunk";
        // One chunk object under that node, so its deletion can be seen.
        RequestPutFromExternalBuffer put(context_.get(), chunk.data(), chunk.size(), old_node + "/" + Hex16(kChunk));
        PerformAndCheck(put, kHere);
        FileProperties obsolete(Head(container_ + "/obsolete"));
        // obsolete keeps its own node and data and only gains this node as one to delete.
        obsolete.SetChunksToDelete(old_node);
        RequestPutNoBody copy(context_.get(), container_ + "/obsolete");
        copy.SetHeader("X-Copy-From", PercentEncode(container_ + "/obsolete"));
        copy.SetHeader("X-Fresh-Metadata", "True");
        WriteMetadata(obsolete, copy);
        PerformAndCheck(copy, kHere);
    }
    // Describing marked fails, and the same call finishes the removal.
    EXPECT_EQ(ErrorOf([&] { environment_->GetDirectoryEntryForRegularFile(container_, "marked"); }).Code(), 0x40011u);
    EXPECT_FALSE(environment_->DoesFileExist(container_, "marked")) << "the removal was finished";
    // The first description of obsolete fails while the old node's chunks are deleted; the second
    // one below succeeds only because this one has finished them.
    EXPECT_EQ(ErrorOf([&] { environment_->GetDirectoryEntryForRegularFile(container_, "obsolete"); }).Code(),
              0x40011u)
        << "not listed while its obsolete chunks go";
    std::string node_container;
    std::string node_prefix;
    SplitFirstSegment(old_node, node_container, node_prefix);
    EXPECT_FALSE(environment_->DoesFileExist(node_container, node_prefix + "/" + Hex16(kChunk)));
    const DirEntry entry = environment_->GetDirectoryEntryForRegularFile(container_, "obsolete");
    EXPECT_EQ(entry.size, static_cast<std::int64_t>(data.size())) << "and visible again afterwards";
    EXPECT_EQ(ReadWhole("obsolete"), data);
}

TEST_F(AppendIntegrationTest, AnUndoneRenameLeavesNoChunksOfTheOverwrittenTarget) {
    context_->settings.max_parallel_writes = 1;
    const std::string source_data = RandomBytes(2 * kChunk + 10, 14);
    Store("source", source_data);
    Store("target", RandomBytes(3 * kChunk + 20, 15));
    std::string node_container;
    std::string node_prefix;
    // The target's three chunk objects, at offsets 65536, 131072 and 196608, are listed and must
    // exist before the rename.
    SplitFirstSegment(FileProperties(Head(container_ + "/target")).GetChunks(), node_container, node_prefix);
    std::vector<std::string> old_chunks;
    for (std::uint64_t offset = kChunk; offset < 4 * kChunk; offset += kChunk) {
        old_chunks.push_back(node_prefix + "/" + Hex16(offset));
        ASSERT_TRUE(environment_->DoesFileExist(node_container, old_chunks.back())) << old_chunks.back();
    }

    // The store refuses to delete the source: the rename is undone.
    FaultProxy proxy(Network::Testing::Required("SWIFT_URL"));
    // With no kind set, the count below shows the proxy answers this rule with
    // kServiceUnavailable.
    FaultRule refused;
    refused.method = "DELETE";
    refused.path_part = "/" + container_ + "/source";
    proxy.SetRules({refused});
    // Set before Through copies the settings, so the single refusal ends the rename without a
    // retry and is counted once.
    context_->settings.request_retries = 0;
    auto through = Through(proxy);
    ASSERT_NE(through, nullptr);
    auto source = Open("source", false, through);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ErrorOf([&] { source->Rename(container_, "target"); }).Code(), 0x28001f7u) << "the refusal";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(proxy.Injected(FaultKind::kServiceUnavailable), 1u);

    // The rename is rolled back: the source is whole, the target gone, and none of the old
    // target's chunks remain.
    EXPECT_EQ(ReadWhole("source"), source_data) << "the source keeps its data";
    EXPECT_FALSE(environment_->DoesFileExist(container_, "target")) << "the copy is undone";
    for (const std::string& chunk : old_chunks) {
        EXPECT_FALSE(environment_->DoesFileExist(node_container, chunk)) << chunk << " is left with no owner";
    }
}

TEST_F(AppendIntegrationTest, AMissingPartialLastObjectIsNeverTakenForZeros) {
    context_->settings.max_parallel_writes = 1;
    // The partial last object is a chunk object for kChunk + 1000 bytes and the main object for
    // 1000 bytes.
    struct Case {
        const char* name;
        std::size_t size;
        bool in_a_chunk;
    };
    const Case kCases[] = {
        {"in a chunk object", kChunk + 1000, true},
        {"in the main object", 1000, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("synced ") + (c.in_a_chunk ? "chunked" : "small");
        const std::string data = RandomBytes(c.size, 16);
        Store(name, data);

        // Every read-back of the partial last object is answered 404, as
        // the store may for an object it holds.
        FaultProxy proxy(Network::Testing::Required("SWIFT_URL"));
        FaultRule missing;
        missing.method = "GET";
        missing.ranged_only = true;
        // The chunk object at offset kChunk holds the last 1000 bytes in the chunked case; the
        // small file's data lies all in its main object.
        missing.path_part = c.in_a_chunk ? "/" + Hex16(kChunk) : PercentEncode("/" + container_ + "/" + name);
        missing.kind = FaultKind::kNotFound;
        proxy.SetRules({missing});
        auto through = Through(proxy);
        ASSERT_NE(through, nullptr);
        auto file = Open(name, false, through);
        const std::string more = "more bytes";
        testing::internal::CaptureStderr();
        // Both the append and the flush must fail with the same code and not go on as if the
        // missing bytes were zeros.
        EXPECT_EQ(ErrorOf([&] { file->Append(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()); })
                      .Code(),
                  0x4000du);
        EXPECT_EQ(ErrorOf([&] { file->Flush(); }).Code(), 0x4000du);
        file->AbortIncompleteOperations();
        testing::internal::GetCapturedStderr();
        EXPECT_GE(proxy.Injected(FaultKind::kNotFound), 1u);
        // Each recorded request begins with its method and a space.
        for (const std::string& request : proxy.Requests()) {
            EXPECT_NE(request.compare(0, 4, "PUT "), 0) << "nothing may be uploaded: " << request;
        }
        // Read through the fixture's own environment, past the proxy, so the read-back is not
        // faulted.
        EXPECT_EQ(ReadWhole(name), data) << "the synced bytes are intact";
    }
}

TEST_F(AppendIntegrationTest, AFlushOfAFullBufferSendsEachChunkOnce) {
    // Flushes after every second chunk, as the mounted file flushes each
    // 8 MiB of growth with 4 MiB chunks: each finds the buffer full.
    constexpr std::uint64_t kChunks = 6;
    for (std::uint32_t parallel : {1u, 4u}) {
        SCOPED_TRACE(parallel);
        context_->settings.max_parallel_writes = parallel;
        const std::string name = "flushed " + std::to_string(parallel);
        const std::string data = RandomBytes(kChunks * kChunk, 17 + parallel);
        // No rules are set; the proxy only records the requests.
        FaultProxy proxy(Network::Testing::Required("SWIFT_URL"));
        auto through = Through(proxy);
        ASSERT_NE(through, nullptr);
        auto file = Open(name, false, through);
        testing::internal::CaptureStderr();
        for (std::uint64_t chunk = 0; chunk < kChunks; ++chunk) {
            file->Append(reinterpret_cast<const std::uint8_t*>(data.data() + chunk * kChunk), kChunk);
            // Flushes after the second, fourth and sixth chunk: three flushes, each with a full
            // buffer.
            if (chunk % 2 == 1) file->Flush();
        }
        file->AbortIncompleteOperations();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadWhole(name), data);

        const std::string node = FileProperties(Head(container_ + "/" + name)).GetChunks();
        // The main object is told by the end of the request, its path percent-encoded as the
        // request carries it.
        const std::string main_object = PercentEncode("/" + container_ + "/" + name);
        std::map<std::string, int> chunk_puts;
        int main_puts = 0;
        for (const std::string& request : proxy.Requests()) {
            if (request.compare(0, 4, "PUT ") != 0) continue;
            if (request.find("/" + node + "/") != std::string::npos) {
                // Keyed by the whole request text, so a chunk sent twice counts 2.
                ++chunk_puts[request];
            } else if (request.size() >= main_object.size() &&
                       request.compare(request.size() - main_object.size(), main_object.size(), main_object) == 0) {
                ++main_puts;
            } else {
                ADD_FAILURE() << request;
            }
        }
        // Six chunks of data make a main object and five chunk objects.
        EXPECT_EQ(chunk_puts.size(), kChunks - 1) << "every chunk object past the main object";
        for (const auto& put : chunk_puts) EXPECT_EQ(put.second, 1) << put.first << " sent more than once";
        // The empty object, its data, and one size commit per flush.
        EXPECT_EQ(main_puts, 2 + static_cast<int>(kChunks / 2));
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
