/*
 * Checks how Error::Deserialize rebuilds a cause chain from a byte blob. BlobWriter builds blobs
 * in the layout the tests expect: a version byte, then for each record a 32-bit code, a 64-bit tag
 * and a NUL-terminated message, followed by typed named fields closed by an empty name. A zero
 * code ends the chain. MakeSample builds one three-record chain and notes where each record ends,
 * so the truncation test can predict how many records survive any cut. The Deserialize helper
 * gives the parser an exact-size copy, and ChainLength counts the result by walking causes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/intern_string.h"

namespace Common {
namespace {

// Writes serialised errors by hand, as the tests need them.
class BlobWriter {
public:
    BlobWriter& Byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    BlobWriter& U32(std::uint32_t value) { return Little(value, 4); }
    BlobWriter& U64(std::uint64_t value) { return Little(value, 8); }
    // The terminating NUL is what the reader uses to find the end of the text, so an empty string
    // still writes one byte.
    BlobWriter& Text(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return Byte(0);
    }
    // A record header: the code and tag in little-endian order, then the message, so the smallest
    // header with an empty message is 1 + 4 + 8 + 1 bytes after the version byte.
    BlobWriter& Record(std::uint32_t code, std::uint64_t tag, const std::string& message) {
        return U32(code).U64(tag).Text(message);
    }
    // A field is its name, one type byte and the value: 'N' takes eight raw bytes, while 'A' and
    // 'W' take NUL-terminated text, with 'W' written as UTF-8 and read back as UTF-16.
    BlobWriter& Number(const std::string& name, std::uint64_t value) {
        return Text(name).Byte('N').U64(value);
    }
    BlobWriter& Narrow(const std::string& name, const std::string& value) {
        return Text(name).Byte('A').Text(value);
    }
    BlobWriter& Wide(const std::string& name, const std::string& utf8) {
        return Text(name).Byte('W').Text(utf8);
    }
    // An empty name, which is a lone zero byte, closes the record's field list.
    BlobWriter& EndFields() { return Byte(0); }
    std::size_t Size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    // Writes the least significant byte first, for example U32(0x40007) appends 07 00 04 00.
    BlobWriter& Little(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

// size must not exceed bytes.size(); the truncation tests pass every prefix length from zero up to
// the full size.
Error Deserialize(const std::vector<std::uint8_t>& bytes, std::size_t size) {
    // A private copy of exactly size bytes, so reading past it is caught by
    // the address sanitizer.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.begin() + size);
    return Error::Deserialize(copy.data(), static_cast<std::uint32_t>(copy.size()));
}

// Walks Cause until it reaches a successful Error, so a success counts as zero and a three-record
// chain counts as three.
int ChainLength(const Error& error) {
    int length = 0;
    for (Error e = error; e.Failed(); e = e.Cause()) ++length;
    return length;
}

// A three-record chain; ends[i] is the size of the blob that holds the first
// i + 1 records completely.
struct SampleBlob {
    BlobWriter writer;
    std::vector<std::size_t> ends;
};

// The first record mixes location names with real fields. 0x700000000 + 123 checks that only the
// low 32 bits of $line reach Location().line, and 0x0102030405060708 has a distinct value in each
// byte, so any byte-order slip changes it.
SampleBlob MakeSample() {
    SampleBlob sample;
    BlobWriter& w = sample.writer;
    w.Byte(1);
    w.Record(0x40007, 0x1111, "Öffnen fehlgeschlagen")
        .Narrow("$file", "core/file/unix/posixsp/posix_file")
        .Narrow("$func", "Open")
        .Number("$line", 0x700000000ull + 123)
        .Narrow("path", "/tmp/x")
        .Number("size", 0x0102030405060708ull)
        .Wide("name", "n\xC3\xA4me")
        .EndFields();
    sample.ends.push_back(w.Size());
    // 0xFFF1 with a numeric code field has the same shape as the record AddPosixError builds in
    // error_test.
    w.Record(0xFFF1, 0x2222, "").Number("code", 2).EndFields();
    sample.ends.push_back(w.Size());
    w.Record(0x2260007, 0x3333, "transport").EndFields();
    sample.ends.push_back(w.Size());
    w.U32(0);  // end of the chain
    return sample;
}

// $file, $func and $line with their expected types become the location rather than fields, which
// is why GetFieldNames lists only path, size and name.
TEST(ErrorDeserializeTest, RebuildsTheChainWithFieldsAndLocation) {
    SampleBlob sample = MakeSample();
    Error error = Deserialize(sample.writer.Bytes(), sample.writer.Size());
    ASSERT_EQ(ChainLength(error), 3);

    EXPECT_EQ(error.Code(), 0x40007u);
    EXPECT_EQ(error.Message(), u"Öffnen fehlgeschlagen");
    EXPECT_EQ(error.Location().tag, 0x1111u);
    EXPECT_STREQ(error.Location().file, "core/file/unix/posixsp/posix_file");
    EXPECT_STREQ(error.Location().function, "Open");
    EXPECT_EQ(error.Location().line, 123u) << "the low 32 bits of $line";
    EXPECT_EQ(error.Location().file, InternString("core/file/unix/posixsp/posix_file"))
        << "location texts are interned";

    EXPECT_STREQ(error.GetFieldNames(), "path,size,name");
    EXPECT_STREQ(error.GetString("path"), "/tmp/x");
    EXPECT_EQ(error.GetNumber("size"), 0x0102030405060708ull);
    EXPECT_EQ(std::u16string(error.GetWideString("name")), u"näme");
    // A field answers only through the operation of its type.
    EXPECT_EQ(error.GetNumber("path"), 0u);
    EXPECT_EQ(error.GetString("size"), nullptr);
    EXPECT_EQ(error.GetWideString("path"), nullptr);
    EXPECT_EQ(error.GetString("$file"), nullptr) << "location names are not fields";
    EXPECT_EQ(error.GetString("$module"), nullptr) << "only the record's own names";
    EXPECT_EQ(error.GetString("pat"), nullptr);

    const Error second = error.Cause();
    EXPECT_EQ(second.Code(), 0xFFF1u);
    EXPECT_TRUE(second.Message().empty());
    EXPECT_EQ(second.GetNumber("code"), 2u);
    EXPECT_EQ(second.Location().file, nullptr);
    EXPECT_EQ(second.Cause().Code(), 0x2260007u);
    EXPECT_EQ(second.Cause().Message(), u"transport");
    EXPECT_STREQ(second.Cause().GetFieldNames(), "");
}

// The location is filled only when each $-name has its expected type, here $file as text and $line
// as a number. With the types swapped, all three stay ordinary fields and the location stays
// empty.
TEST(ErrorDeserializeTest, LocationNamesWithAnotherTypeAreOrdinaryFields) {
    BlobWriter w;
    w.Byte(1).Record(9, 1, "m").Number("$file", 5).Narrow("$line", "12").Wide("$func", "f").EndFields();
    Error error = Deserialize(w.Bytes(), w.Size());
    ASSERT_TRUE(error.Failed());
    EXPECT_EQ(error.Location().file, nullptr);
    EXPECT_EQ(error.Location().line, 0u);
    EXPECT_STREQ(error.GetFieldNames(), "$file,$line,$func");
    EXPECT_EQ(error.GetNumber("$file"), 5u);
    EXPECT_STREQ(error.GetString("$line"), "12");
    EXPECT_EQ(std::u16string(error.GetWideString("$func")), u"f");
}

// The second holder makes AttachCause clone the record, and the clone must carry the deserialised
// named fields and message with it.
TEST(ErrorDeserializeTest, ClonedNamedRecordKeepsItsFields) {
    SampleBlob sample = MakeSample();
    Error error = Deserialize(sample.writer.Bytes(), sample.writer.Size());
    Error copy = error;
    copy.AttachCause(Error());
    ASSERT_NE(copy.Record(), error.Record());
    EXPECT_STREQ(copy.GetString("path"), "/tmp/x");
    EXPECT_EQ(copy.GetNumber("size"), 0x0102030405060708ull);
    EXPECT_EQ(copy.Message(), error.Message());
    EXPECT_TRUE(copy.Cause().Succeeded());
}

// 12 bytes end one byte short of the 13-byte header (version, code, tag). Version 2 is rejected,
// and a null buffer also yields success instead of a record.
TEST(ErrorDeserializeTest, TooShortOrWrongVersionIsSuccess) {
    BlobWriter w;
    w.Byte(1).Record(5, 1, "").EndFields();
    std::vector<std::uint8_t> bytes = w.Bytes();
    EXPECT_TRUE(Deserialize(bytes, 12).Succeeded());
    bytes[0] = 2;
    EXPECT_TRUE(Deserialize(bytes, bytes.size()).Succeeded());
    EXPECT_TRUE(Error::Deserialize(nullptr, 100).Succeeded());

    BlobWriter zero;
    // A record whose code is zero reads as the end of the chain, so the result is success.
    zero.Byte(1).U32(0).U64(0);
    EXPECT_TRUE(Deserialize(zero.Bytes(), zero.Size()).Succeeded());
}

TEST(ErrorDeserializeTest, EveryTruncationKeepsTheCompletedRecords) {
    SampleBlob sample = MakeSample();
    const std::vector<std::uint8_t>& bytes = sample.writer.Bytes();
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        int complete = 0;
        // Below 13 bytes not even one header fits; at or above it, a record counts only if its
        // whole extent, fields included, lies within the prefix.
        if (size >= 13) {
            for (std::size_t end : sample.ends) complete += end <= size ? 1 : 0;
        }
        EXPECT_EQ(ChainLength(Deserialize(bytes, size)), complete) << "size " << size;
    }
}

// 'X' is not a known type byte, so reading stops inside the second record. Only the completed
// first record is kept, and the third is never reached.
TEST(ErrorDeserializeTest, UnknownTypeByteEndsTheReading) {
    BlobWriter w;
    w.Byte(1).Record(1, 1, "first").Number("n", 1).EndFields();
    w.Record(2, 2, "second").Text("bad").Byte('X').U64(0).EndFields();
    w.Record(3, 3, "third").EndFields();
    Error error = Deserialize(w.Bytes(), w.Size());
    EXPECT_EQ(ChainLength(error), 1);
    EXPECT_EQ(error.Code(), 1u);
}

// The fixed seed makes every run repeat the same 3000 damaged blobs. The version byte is restored
// so the parser gets past the version check, and each surviving record is then read through every
// accessor, so a bad read shows up under the sanitizer instead of passing silently.
TEST(ErrorDeserializeTest, DamagedBlobsEndCleanly) {
    SampleBlob sample = MakeSample();
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes = sample.writer.Bytes();
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        }
        bytes[0] = 1;
        const std::size_t size = random() % (bytes.size() + 1);
        Error error = Deserialize(bytes, size);
        for (Error e = error; e.Failed(); e = e.Cause()) {
            (void)e.Message();
            (void)e.GetFieldNames();
            (void)e.GetNumber("size");
            (void)e.GetString("path");
            (void)e.GetWideString("name");
        }
    }
}

}  // namespace
}  // namespace Common
