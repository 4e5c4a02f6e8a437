#ifndef TOOLS_RESOURCE_ARCHIVE_STORED_ZIP_H
#define TOOLS_RESOURCE_ARCHIVE_STORED_ZIP_H

// A zip archive of stored (uncompressed) members, written whole into
// memory. Names and data go in as given; dates are fixed, so the same
// members always give the same bytes.

#include <string>
#include <utility>
#include <vector>

namespace ResourceArchive {

// Each member is {name, data}. The archive must stay within the 32-bit
// limits of the format (checked: false and nothing written otherwise).
bool WriteStoredZip(const std::vector<std::pair<std::string, std::string>>& members,
                    std::string& archive);

}  // namespace ResourceArchive

#endif
