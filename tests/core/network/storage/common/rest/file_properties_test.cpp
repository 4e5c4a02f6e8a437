/*
 * Tests how a file's metadata record is read from an object's answer headers and written back onto
 * a request. Answer stands in for a HEAD answer by building a header map with lower-cased names
 * and the "X-Object-Meta-" prefix, from which FileProperties and the free reader functions parse
 * values; Written runs the opposite way, putting a record onto a request that is only built and
 * collecting its metadata headers with the prefix stripped. The cases cover fallbacks to
 * Content-Length, refusal of chunked records lacking a size key, the exact keys and encoding
 * written, and the date and chunk-size readers.
 */
#include "core/network/storage/common/rest/file_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/utility.h"
#include "tests/core/network/storage/common/rest/rest_test_support.h"

namespace Network {
namespace Storage {
namespace {

BlobProperties Answer(std::vector<std::pair<std::string, std::string>> headers) {
    HeaderMap map;
    // Names are stored lower-cased, which is why keys written in any case in a test still match.
    for (auto& header : headers) map[ToLower(header.first)] = header.second;
    return BlobProperties(map, "X-Object-Meta-");
}

// The metadata headers a record puts on a request, in the request's order.
std::vector<std::pair<std::string, std::string>> Written(const FileProperties& properties) {
    // The request is never performed, so the address given to the client is never reached.
    auto context = Testing::MakeContext(Testing::MakeHttpClient("http://127.0.0.1:9"),
                                        std::make_shared<Testing::CountingTokenProvider>());
    RequestPutNoBody request(context.get(), "/c/o");
    WriteMetadata(properties, request);
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& header : request.GetHeaders()) {
        // rfind with position 0 tests for the prefix, and substr(14) drops the 14 characters of
        // "X-Object-Meta-".
        if (header.first.rfind("X-Object-Meta-", 0) == 0) written.emplace_back(header.first.substr(14), header.second);
    }
    return written;
}

TEST(FilePropertiesTest, ReadingAnAnswer) {
    const FileProperties chunked(Answer({{"Content-Length", "4194304"},
                                         {"ETag", "abc"},
                                         {"X-Object-Meta-KORVANESIZE", "12"},
                                         {"x-object-meta-korvanephysicalsize", "16"},
                                         {"X-Object-Meta-korvanechunks", "chunks/node"},
                                         {"X-Object-Meta-korvanechunkstodelete", "chunks/old"},
                                         {"X-Object-Meta-korvanechunksize", "4194304"},
                                         {"X-Object-Meta-korvanetodelete", "1"},
                                         {"X-Object-Meta-korvanecopyto", "c/elsewhere"}}));
    EXPECT_EQ(chunked.GetSize(), 12u) << "names compare without regard to case";
    EXPECT_EQ(chunked.GetPhysicalSize(), 16u);
    EXPECT_EQ(chunked.GetMainLength(), 4194304u);
    EXPECT_EQ(chunked.GetChunkSize(), 4194304u);
    EXPECT_EQ(chunked.GetChunks(), "chunks/node");
    EXPECT_EQ(chunked.GetChunksToDelete(), "chunks/old");
    EXPECT_EQ(chunked.GetETag(), "abc");
    EXPECT_TRUE(chunked.GetToDelete());
    EXPECT_EQ(chunked.GetCopyTo(), "") << "the rename marks are not read back";

    // Without any metadata, size, physical size and main length all fall back to Content-Length.
    const FileProperties plain(Answer({{"Content-Length", "5"}}));
    EXPECT_EQ(plain.GetSize(), 5u);
    EXPECT_EQ(plain.GetPhysicalSize(), 5u);
    EXPECT_EQ(plain.GetMainLength(), 5u);
    EXPECT_EQ(plain.GetChunkSize(), 0u);
    EXPECT_EQ(plain.GetChunks(), "");
    EXPECT_FALSE(plain.GetToDelete());
    // An empty "korvanetodelete" value reads as false.
    EXPECT_FALSE(FileProperties(Answer({{"X-Object-Meta-korvanetodelete", ""}})).GetToDelete());
}

TEST(FilePropertiesTest, ChunksWithoutASizeKeyAreRefused) {
    // Each case supplies one of the two size keys, and the error's content names the other one.
    for (const char* present : {"korvanesize", "korvanephysicalsize"}) {
        try {
            FileProperties properties(Answer({{"Content-Length", "5"},
                                              {"X-Object-Meta-korvanechunks", "chunks/node"},
                                              {std::string("X-Object-Meta-") + present, "9"}}));
            ADD_FAILURE() << "a size key is missing";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), 0x2820003u);
            EXPECT_STREQ(error.GetString("content"),
                         std::string(present) == "korvanesize" ? "korvanephysicalsize" : "korvanesize");
            EXPECT_STREQ(error.Location().file, "core/network/storage/common/rest/file_properties");
            EXPECT_EQ(error.Location().line, 61u);
        }
    }
}

TEST(FilePropertiesTest, WrittenKeys) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The expected headers come in alphabetical order of key.
    EXPECT_EQ(Written(*NewFileProperties(4194304)),
              (Headers{{"korvanechunksize", "4194304"}, {"korvanephysicalsize", "0"}, {"korvanesize", "0"}}))
        << "a fresh record sends exactly the three keys that are always written";

    FileProperties full(4);
    full.SetChunks("chunks/node");
    full.SetChunksToDelete("chunks/old");
    full.SetCopyTo("c/new name");
    full.SetCopyFrom("c/old&name");
    full.SetOperationId("ID");
    full.SetSizes(10, 12);
    full.SetToDelete();
    EXPECT_EQ(Written(full), (Headers{{"korvanechunks", "chunks/node"},
                                      {"korvanechunksize", "4"},
                                      {"korvanechunkstodelete", "chunks/old"},
                                      {"korvanecopyfrom", "c/old%26name"},
                                      {"korvanecopyto", "c/new%20name"},
                                      {"korvaneoperationid", "ID"},
                                      {"korvanephysicalsize", "12"},
                                      {"korvanesize", "10"},
                                      {"korvanetodelete", "1"}}));
}

TEST(FilePropertiesTest, OtherReaders) {
    const BlobProperties answer(Answer({{"Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT"},
                                        {"X-Object-Meta-korvanechunksize", "99999999999"}}));
    // The date reads as milliseconds since the epoch: 784887151 seconds times 1000.
    EXPECT_EQ(ReadLastModified(answer), 784887151000u);
    // A chunk size that does not fit in 32 bits reads as 0.
    EXPECT_EQ(ReadChunkSize(answer), 0u) << "no 32-bit chunk size";
    EXPECT_EQ(ReadLastModified(Answer({})), 0u);
    std::uint64_t value = 7;
    // A missing key returns false and leaves the output untouched, so the 7 placed before the call
    // remains.
    EXPECT_FALSE(ReadMetadata(answer, "korvanesize", &value));
    EXPECT_EQ(value, 7u);
}

}  // namespace
}  // namespace Storage
}  // namespace Network
