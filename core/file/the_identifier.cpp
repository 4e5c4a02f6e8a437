/*
 * A reference-counted identifier made of an optional UTF-16 name and optional raw bytes, all kept
 * in one malloc'd block. Clones share the block and raise its count, and the last destructor frees
 * it. Identifiers with neither a name nor bytes share one static block that is never freed.
 */
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/include/file/dir.h"

// One allocation: the header, the UTF-16 name with its terminator, then the
// extra bytes.
struct the_identifier::block {
    std::atomic<std::uint64_t> refs;
    const char* bytes;  // inside this block, or null
    char16_t name[1];
};

namespace {

// Laid out as a block; shared by every identifier without name and bytes,
// and never freed.
struct EmptyStorage {
    std::atomic<std::uint64_t> refs{1};
    const char* bytes = nullptr;
    char16_t name[1] = {0};
};

the_identifier::block* EmptyBlock() {
    static EmptyStorage storage;
    return reinterpret_cast<the_identifier::block*>(&storage);
}

std::size_t NameLength(const char16_t* name) {
    std::size_t length = 0;
    if (name != nullptr) {
        while (name[length] != 0) ++length;
    }
    return length;
}

}  // namespace

the_identifier::the_identifier(const char16_t* name, const char* bytes, std::uint32_t byte_count) {
    const std::size_t length = NameLength(name);
    if (length == 0 && byte_count == 0) {
        block_ = EmptyBlock();
        block_->refs.fetch_add(1);
        return;
    }
    const std::size_t name_bytes = (length + 1) * sizeof(char16_t);
    // offsetof(block, name) sizes the header. A name of 3 units with 4 bytes therefore takes the
    // header plus 8 plus 4 bytes.
    const std::size_t size = offsetof(block, name) + name_bytes + byte_count;
    void* memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    block_ = static_cast<block*>(memory);
    new (&block_->refs) std::atomic<std::uint64_t>(1);
    if (length != 0) std::memcpy(block_->name, name, length * sizeof(char16_t));
    block_->name[length] = 0;
    char* extra = reinterpret_cast<char*>(block_->name) + name_bytes;
    if (byte_count != 0) std::memcpy(extra, bytes, byte_count);
    // bytes points into the same block, right after the name's terminator, so it needs no separate
    // release. With no bytes it is null.
    block_->bytes = byte_count != 0 ? extra : nullptr;
}

the_identifier::the_identifier(block* shared) : block_(shared) { block_->refs.fetch_add(1); }

the_identifier::~the_identifier() {
    if (block_->refs.fetch_sub(1) == 1 && block_ != EmptyBlock()) std::free(block_);
}

// The clone shares this block rather than copying it.
file_identifier* the_identifier::Clone() const { return new the_identifier(block_); }

const char16_t* the_identifier::name() const { return block_->name; }

const char* the_identifier::bytes() const { return block_->bytes; }
