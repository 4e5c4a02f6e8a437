// Reading stored files from the real object store of the test bed: files
// laid out by the test with plain requests (a main object, chunk objects
// under a node, the metadata keys), read through the storage file.
#include "core/network/storage/common/rest/file.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/utility.h"
#include "core/network/storage/swift/client/environment.h"
#include "core/network/storage/swift/client/file.h"
#include "tests/core/network/curl_client/client_test_support.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"
#include "tests/core/network/storage/common/rest/testbed_context.h"
#include "tests/support/testbed.h"

namespace Network {
namespace Storage {
namespace {

// Error location passed to PerformAndCheck for the requests the tests send themselves while laying
// files out.
const Common::ErrorLocation kHere = Common::MakeErrorLocation("tests/integration", "File", 1);
// Chunk size written into the metadata of every laid-out file and used by LayOut to place chunk
// borders at multiples of 1024.
constexpr std::uint32_t kChunk = 1024;

using Testing::RandomName;

// A fixed seed gives the same bytes on every run, so a failing comparison can be reproduced; each
// 32-bit generator value is cut to one char.
std::string RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// Chunk objects are named by their starting offset as 16 upper-case, zero-padded hex digits, so
// 1024 becomes "0000000000000400"; the buffer has room for the 16 digits plus the terminator.
std::string Hex16(std::uint64_t offset) {
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016llX", static_cast<unsigned long long>(offset));
    return digits;
}

using Http::Testing::ErrorOf;

class FileIntegrationTest : public ::testing::Test {
protected:
    // Every test gets its own randomly named container, so objects left by one test cannot show up
    // in another; a missing test-bed context stops the set-up before anything is created.
    void SetUp() override {
        context_ = Testing::TestBedContext(Testing::TestBedTokens());
        ASSERT_NE(context_, nullptr);
        environment_ = Swift::CreateEnvironment(context_, u"");
        container_ = RandomName("zov-file-");
        environment_->CreateContainer(container_, false);
    }

    // When SetUp failed before the environment existed there is nothing to remove. Otherwise a
    // throwaway file object, whose constructor output on stderr is captured and dropped, removes
    // the whole container folder, chunk nodes included, since they live in the same container.
    void TearDown() override {
        if (environment_ == nullptr) return;
        testing::internal::CaptureStderr();
        Swift::File cleaner(environment_, container_, "x", false, false);
        testing::internal::GetCapturedStderr();
        cleaner.RemoveFolder(container_, "");
    }

    // Stores bytes under name ("container/..." is added) with the given
    // metadata keys.
    void Put(const std::string& name, const std::string& bytes,
             const std::vector<std::pair<std::string, std::string>>& metadata = {}) {
        RequestPutFromExternalBuffer put(context_.get(), bytes.data(), bytes.size(), container_ + "/" + name);
        for (const auto& key : metadata) SetMetadata(put, key.first, key.second);
        PerformAndCheck(put, kHere);
    }

    // Lays data out as a main object of main_length bytes and chunk objects
    // of kChunk under a node in the container, as the storage file does.
    std::string LayOut(const std::string& name, const std::string& data, std::uint64_t main_length) {
        // Each layout gets its own node in the test's container: a fixed prefix shaped like the
        // storage file's node names plus 12 random characters.
        const std::string node = container_ + "/6f1c0d2e-3a4b-4c5d-8e6f-" + RandomName("").substr(0, 12);
        const std::string size = std::to_string(data.size());
        // The main object holds only the first main_length bytes, while both size keys carry the
        // full data size.
        Put(name, data.substr(0, main_length),
            {{"korvanechunks", node}, {"korvanechunksize", std::to_string(kChunk)}, {"korvanesize", size},
             {"korvanephysicalsize", size}});
        std::uint64_t offset = main_length;
        while (offset < data.size()) {
            // A chunk ends at the next multiple of kChunk or at the end of the data. With
            // main_length 10 and 2100 bytes, the chunks start at 10, 1024 and 2048, the last
            // holding 52 bytes; with main_length 1024 and 3500 bytes, they start at 1024, 2048 and
            // 3072.
            const std::uint64_t end = std::min<std::uint64_t>((offset / kChunk + 1) * kChunk, data.size());
            const std::string chunk = data.substr(offset, end - offset);
            RequestPutFromExternalBuffer put(context_.get(), chunk.data(), chunk.size(), node + "/" + Hex16(offset));
            // Each chunk names the main object it belongs to.
            SetMetadata(put, "korvanenode", container_ + "/" + name);
            PerformAndCheck(put, kHere);
            offset = end;
        }
        return node;
    }

    std::shared_ptr<RestFile> Open(const std::string& name, std::uint32_t max_parallel_reads) {
        // The setting lives on the shared context and is set before the file is built; the tests
        // use 0 for read-ahead off and 4 for on.
        context_->settings.max_parallel_reads = max_parallel_reads;
        testing::internal::CaptureStderr();
        auto file = std::make_shared<Swift::File>(environment_, container_, name, false, false);
        testing::internal::GetCapturedStderr();
        return file;
    }

    // The buffer is cut back to the count actually read, so a read running past the end yields a
    // shorter string. A failure is reported as a test failure, with offset and length, rather than
    // thrown.
    std::string ReadAt(RestFile& file, std::uint64_t offset, std::uint64_t length) {
        std::string bytes(length, '\0');
        std::uint64_t read = 0;
        const Common::Error error =
            ErrorOf([&] { file.Read(offset, reinterpret_cast<std::uint8_t*>(&bytes[0]), length, read, false); });
        EXPECT_TRUE(error.Succeeded()) << Common::ErrorToString(error) << " at " << offset << "+" << length;
        bytes.resize(read);
        return bytes;
    }

    std::shared_ptr<ConnectionContext> context_;
    std::shared_ptr<Swift::Environment> environment_;
    std::string container_;
};

TEST_F(FileIntegrationTest, ChunkedFilesReadWholeAcrossBordersAndPastTheEnd) {
    const std::string data = RandomBytes(3500, 1);
    const std::string odd = RandomBytes(2100, 2);
    LayOut("full main", data, kChunk);
    LayOut("dir/short main \xC3\xA9", odd, 10);  // chunks start right behind the main object's data
    struct Read {
        std::uint64_t offset;
        std::uint64_t length;
    };
    // The reads cross chunk borders (2040+20 spans 2048), end exactly on one (0+1024), run past
    // the end (3400+500 yields 100 bytes), start at the end (3500) and start beyond it (5000).
    const Read kReads[] = {{0, 3500}, {1000, 100}, {2040, 20}, {0, 1024}, {3072, 428},
                           {3400, 500}, {3499, 1}, {3500, 10}, {5000, 10}};
    for (std::uint32_t parallel_reads : {0u, 4u}) {
        SCOPED_TRACE(parallel_reads == 0 ? "read-ahead off" : "read-ahead on");
        auto file = Open("full main", parallel_reads);
        std::uint64_t size = 0;
        file->GetSize(size);
        EXPECT_EQ(size, data.size());
        for (const Read& r : kReads) {
            // substr would throw for the offset 5000, so reads starting at or past the end expect
            // an empty string; otherwise substr trims the length at the end of the data.
            const std::string expected = r.offset < data.size() ? data.substr(r.offset, r.length) : "";
            EXPECT_EQ(ReadAt(*file, r.offset, r.length), expected) << r.offset << "+" << r.length;
        }
        auto short_main = Open("dir/short main \xC3\xA9", parallel_reads);
        EXPECT_EQ(ReadAt(*short_main, 0, 4000), odd);
        EXPECT_EQ(ReadAt(*short_main, 5, 10), odd.substr(5, 10));
        // 1020+10 crosses from the first chunk, which starts at offset 10, into the chunk starting
        // at 1024.
        EXPECT_EQ(ReadAt(*short_main, 1020, 10), odd.substr(1020, 10));
        // Sequential reads in small pieces through an advised window.
        short_main->AdviseSequentialRead(0, 2100);
        std::string pieces;
        // 333-byte steps over 2100 bytes make seven reads, the last at 1998 returning 102 bytes.
        for (std::uint64_t offset = 0; offset < odd.size(); offset += 333) pieces += ReadAt(*short_main, offset, 333);
        EXPECT_EQ(pieces, odd);
    }
}

TEST_F(FileIntegrationTest, AMissingChunkReadsAsZeros) {
    const std::string data = RandomBytes(3000, 3);
    const std::string node = LayOut("holey", data, kChunk);
    // Deleting the chunk at 2048 removes bytes 2048 to 2999 of the 3000, leaving the main object
    // and the chunk at 1024.
    RequestDelete remove(context_.get(), node + "/" + Hex16(2048));
    PerformAndCheck(remove, kHere);
    for (std::uint32_t parallel_reads : {0u, 4u}) {
        auto file = Open("holey", parallel_reads);
        const std::string read = ReadAt(*file, 0, 3000);
        ASSERT_EQ(read.size(), 3000u);
        EXPECT_EQ(read.substr(0, 2048), data.substr(0, 2048));
        // 952 is 3000 minus 2048, the length of the deleted chunk's range.
        EXPECT_EQ(read.substr(2048), std::string(952, '\0'));
    }
}

TEST_F(FileIntegrationTest, AnObjectOfAnotherClientIsAPlainFile) {
    // An object with no chunk metadata takes its size from its own length, 24 bytes, and has chunk
    // size 0.
    Put("plain.txt", "written by someone else\n");
    auto file = Open("plain.txt", 4);
    std::uint64_t size = 0;
    file->GetSize(size);
    EXPECT_EQ(size, 24u);
    file->AdviseSequentialRead(0, 100);  // no chunk size: no window
    EXPECT_EQ(ReadAt(*file, 0, 100), "written by someone else\n");
    EXPECT_EQ(ReadAt(*file, 11, 7), "someone");
    EXPECT_EQ(file->GetProperties()->GetChunkSize(), 0u);
}

TEST_F(FileIntegrationTest, ChunksWithoutSizeKeysAreRefused) {
    // The chunks key without either size key must make reading the size fail, with the error
    // naming the missing "korvanesize".
    Put("broken", "0123", {{"korvanechunks", container_ + "/node"}});
    auto file = Open("broken", 0);
    std::uint64_t size = 0;
    const Common::Error error = ErrorOf([&] { file->GetSize(size); });
    EXPECT_EQ(error.Code(), 0x2820003u);
    EXPECT_STREQ(error.GetString("content"), "korvanesize");
}

TEST_F(FileIntegrationTest, MetadataRoundTrip) {
    FileProperties written(4194304);
    written.SetChunks(container_ + "/6f1c0d2e-3a4b-4c5d-8e6f-708192a3b4c5");
    written.SetChunksToDelete("chunks/old");
    written.SetSizes(123456789, 123456790);
    const std::string bytes = "main";
    RequestPutFromExternalBuffer put(context_.get(), bytes.data(), bytes.size(), container_ + "/meta");
    WriteMetadata(written, put);
    PerformAndCheck(put, kHere);

    const FileProperties read(GetBlobProperties(context_, container_ + "/meta"));
    EXPECT_EQ(read.GetChunks(), written.GetChunks());
    EXPECT_EQ(read.GetChunksToDelete(), "chunks/old");
    EXPECT_EQ(read.GetChunkSize(), 4194304u);
    EXPECT_EQ(read.GetSize(), 123456789u);
    EXPECT_EQ(read.GetPhysicalSize(), 123456790u);
    // With no chunk data, the main length is the stored body's length, the four bytes of "main".
    EXPECT_EQ(read.GetMainLength(), 4u);
    EXPECT_EQ(read.GetETag(), Swift::CreateTraits()->GetETag(put));
    EXPECT_FALSE(read.GetToDelete());
}

TEST_F(FileIntegrationTest, RemovalMarksTheFileThenDeletesItsChunksAndItself) {
    const std::string data = RandomBytes(2500, 4);
    const std::string node = LayOut("doomed", data, kChunk);
    testing::internal::CaptureStderr();
    environment_->RemoveFile(Utf8ToUtf16("/" + container_ + "/doomed"));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(environment_->DoesFileExist(container_, "doomed"));
    // 2500 bytes laid out with a 1024-byte main object leave chunk objects at 1024 and 2048, and
    // both must be gone after the removal.
    for (std::uint64_t offset : {1024, 2048}) {
        std::string container;
        std::string object;
        // The node path begins with the container name, so the first segment is split off to look
        // the chunk object up by container and object name.
        SplitFirstSegment(node + "/" + Hex16(offset), container, object);
        EXPECT_FALSE(environment_->DoesFileExist(container, object)) << offset;
    }
}

}  // namespace
}  // namespace Storage
}  // namespace Network
