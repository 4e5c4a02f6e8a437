/*
 * Compares header names byte by byte with only ASCII letters folded, so the map treats case
 * variants as one key.
 */
#include "core/network/http/header_map.h"

#include <algorithm>
#include <cstddef>

namespace Network {
namespace Storage {

namespace {

unsigned char FoldAscii(char byte) {
    const unsigned char value = static_cast<unsigned char>(byte);
    return (value >= 'A' && value <= 'Z') ? static_cast<unsigned char>(value + ('a' - 'A')) : value;
}

}  // namespace

bool HeaderNameLess::operator()(const std::string& left, const std::string& right) const {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char a = FoldAscii(left[i]);
        const unsigned char b = FoldAscii(right[i]);
        if (a != b) return a < b;
    }
    // A folded prefix sorts first, so "Host" comes before "host-x"; names of equal length compare
    // equal.
    return left.size() < right.size();
}

}  // namespace Storage
}  // namespace Network
