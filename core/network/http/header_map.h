#ifndef CORE_NETWORK_HTTP_HEADER_MAP_H
#define CORE_NETWORK_HTTP_HEADER_MAP_H

#include <map>
#include <string>

namespace Network {
namespace Storage {

// Orders header and parameter names as their lower-cased bytes, then by
// length. Only ASCII letters fold: the order must not change when the
// host switches its locale while maps exist.
struct HeaderNameLess {
    bool operator()(const std::string& left, const std::string& right) const;
};

// The header and parameter map of the whole library: one entry per name in
// any mixture of case. Assigning through operator[] under a name that
// differs only in case replaces the value and keeps the name first stored.
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

}  // namespace Storage
}  // namespace Network

#endif
