// Lengths read from a document must not decide how much memory is taken
// before the bytes are there. This binary replaces the global allocation
// functions to watch the largest single request while hostile documents are
// read; it has them to itself, apart from the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "core/file/xml_document.h"
#include "tests/core/file/binary_xml_encoder.h"
#include "tests/core/file/memory_ifile.h"
#include "tests/support/replaced_allocation.h"

namespace {

std::atomic<std::size_t> g_largest{0};

void* Allocate(std::size_t size) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* ReplacedAllocate(std::size_t size) { return Allocate(size); }

namespace {

TEST(XmlAllocationTest, AnnouncedLengthsDoNotAllocate) {
    const std::string kCases[] = {
        BinaryXmlEncoder(2).Varint(1).Varint(0xFFFFFFFF).Bytes("abc").bytes(),
        BinaryXmlEncoder(2).Name("a").EndList().Varint(0xFFFFFFFE).Bytes("abc").bytes(),
        BinaryXmlEncoder(2).Name("a").Name("k").Varint(0xFFFFFFFE).Bytes("abc").bytes(),
        BinaryXmlEncoder(1).Name("a").Byte(0).Varint(1).Varint(0xFFFFFFFF).Bytes("abc").bytes(),
        BinaryXmlEncoder(1).Name("a").Byte(0).Varint(0xFFFFFFFF).String("").bytes(),
    };
    for (const std::string& document : kCases) {
        MemoryIFile input(document);
        std::unique_ptr<XmlNode> root;
        std::uint32_t line = 0;
        std::uint32_t column = 0;
        g_largest = 0;
        EXPECT_FALSE(ParseXmlDocument(root, input, line, column));
        EXPECT_LT(g_largest.load(), std::size_t{1} << 20);
    }
}

}  // namespace
