#include "core/common/intern_string.h"

#include <mutex>
#include <set>
#include <string>

namespace Common {

namespace {

struct InternedStrings {
    std::recursive_mutex mutex;
    // Nodes never move, so the texts of the strings keep their addresses.
    std::set<std::string, std::less<>> texts;
};

InternedStrings& Interned() {
    static InternedStrings interned;
    return interned;
}

}  // namespace

const char* InternString(const char* text) {
    if (text == nullptr) return nullptr;
    InternedStrings& interned = Interned();
    std::lock_guard<std::recursive_mutex> hold(interned.mutex);
    return interned.texts.emplace(text).first->c_str();
}

}  // namespace Common
