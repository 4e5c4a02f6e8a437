#ifndef TOOLS_RESOURCE_ARCHIVE_MESSAGE_TABLE_H
#define TOOLS_RESOURCE_ARCHIVE_MESSAGE_TABLE_H

// The message table of the source tree and the stored catalogue made from
// it.

#include <istream>
#include <string>
#include <vector>

namespace ResourceArchive {

// Reads the table: lines "index<TAB>text" or "index" alone (the empty text)
// with indices 0, 1, ... in order and exactly count of them; '#' lines and
// empty lines are comments. Texts are UTF-8 without control characters.
// Answers the texts as UTF-16, or false with a reason naming the line.
bool ReadMessageTable(std::istream& input, std::size_t count, std::vector<std::u16string>& texts,
                      std::string& reason);

// The stored catalogue: u32 total size, u32 count, one u32 offset per text
// counted from its own slot, then the NUL-terminated UTF-16LE texts.
std::string EncodeCatalogue(const std::vector<std::u16string>& texts);

}  // namespace ResourceArchive

#endif
