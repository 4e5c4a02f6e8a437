// The process's message catalogue: loaded on the first request for a text,
// through the locale listener, and kept to the end of the process.
#include "core/common/message_catalogue.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "core/common/locale_preferences.h"
#include "core/common/message_catalogue_format.h"
#include "core/common/resource_archive.h"

namespace Common {

namespace {

// One accepted catalogue with the texts of its entries, checked once.
struct LoadedCatalogue {
    const unsigned char* buffer;
    std::uint32_t size;
    const char16_t* texts[kMessageCount];
    LoadedCatalogue* next;
};

// Catalogues are never freed: errors refer to their texts, and an error may
// be read on any thread until the process ends (static objects and
// pool threads included).
std::atomic<LoadedCatalogue*> g_catalogues{nullptr};  // every one loaded, newest first
std::atomic<const LoadedCatalogue*> g_current{nullptr};
std::atomic<bool> g_loaded{false};

void RemoveCatalogueListener() { RemoveLocaleListener(OnLocaleChanged); }

// The first load runs inside the listener registration, under the locale
// preferences' recursive mutex. Errors raised while it runs call back in
// here on the same thread; they find the listener registered, are not run
// again and see no catalogue yet. Other threads wait on the mutex until the
// load is over.
void LoadOnFirstUse() noexcept {
    const int saved_errno = errno;
    try {
        AddLocaleListener(OnLocaleChanged);
        static const int registered = std::atexit(RemoveCatalogueListener);
        static_cast<void>(registered);
    } catch (...) {
        // Out of memory before the listener ran: the next request tries
        // again, and until then there are no texts.
    }
    errno = saved_errno;
}

}  // namespace

const char16_t* GetMessageText(MessageKey key) noexcept {
    if (!g_loaded.load(std::memory_order_acquire)) LoadOnFirstUse();
    const auto index = static_cast<std::uint32_t>(key);
    const LoadedCatalogue* current = g_current.load(std::memory_order_acquire);
    if (current == nullptr || index >= kMessageCount) return nullptr;
    return current->texts[index];
}

bool IsCatalogueText(const void* text) noexcept {
    const auto* at = static_cast<const unsigned char*>(text);
    for (const LoadedCatalogue* catalogue = g_catalogues.load(std::memory_order_acquire);
         catalogue != nullptr; catalogue = catalogue->next) {
        if (at >= catalogue->buffer && at < catalogue->buffer + catalogue->size) return true;
    }
    return false;
}

void OnLocaleChanged() {
    LoadMessageCatalogue();
    g_loaded.store(true, std::memory_order_release);
}

void LoadMessageCatalogue() {
    try {
        std::uint32_t size = 0;
        void* buffer = ReadResource(kMessageCatalogueName, &size);
        if (buffer != nullptr) AdoptMessageCatalogue(buffer, size);
    } catch (...) {
        // Out of memory: the library goes on without texts.
    }
}

bool AdoptMessageCatalogue(void* buffer, std::uint32_t size) noexcept {
    if (!IsMessageCatalogue(buffer, size)) {
        std::free(buffer);
        return false;
    }
    auto* catalogue = new (std::nothrow) LoadedCatalogue;
    if (catalogue == nullptr) {
        std::free(buffer);
        return false;
    }
    catalogue->buffer = static_cast<const unsigned char*>(buffer);
    catalogue->size = size;
    for (std::uint32_t i = 0; i < kMessageCount; ++i) {
        catalogue->texts[i] = CatalogueEntryText(buffer, size, i);
    }
    catalogue->next = g_catalogues.load(std::memory_order_relaxed);
    while (!g_catalogues.compare_exchange_weak(catalogue->next, catalogue, std::memory_order_release,
                                               std::memory_order_relaxed)) {
    }
    g_current.store(catalogue, std::memory_order_release);
    return true;
}

}  // namespace Common
