#ifndef TESTS_SUPPORT_REPLACED_ALLOCATION_H
#define TESTS_SUPPORT_REPLACED_ALLOCATION_H

// Replaces every global allocation function of a test binary, the nothrow
// forms too, so memory of one family never reaches another's delete (the
// library makes some objects with new (std::nothrow)). Memory comes from
// ReplacedAllocate, which the including test defines (it throws
// std::bad_alloc to fail), and goes back with free. Include it in exactly one
// source file of the binary.

#include <cstddef>
#include <cstdlib>
#include <new>

void* ReplacedAllocate(std::size_t size);

void* operator new(std::size_t size) { return ReplacedAllocate(size); }
void* operator new[](std::size_t size) { return ReplacedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ReplacedAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ReplacedAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

#endif
