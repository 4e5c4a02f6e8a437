/*
 * Turns the source tree's message table into catalogue bytes. ReadMessageTable walks the table
 * line by line and checks that the indices run 0, 1, ... up to the expected count. It hands each
 * text to DecodeUtf8, which refuses anything but strict UTF-8 and converts the rest to UTF-16
 * units. EncodeCatalogue then lays those texts out behind a header of total size, count and one
 * offset slot per text, filling the slots as it appends. The vector of texts is the only thing the
 * two steps share.
 */
#include "tools/resource_archive/message_table.h"

#include <cstdint>

namespace ResourceArchive {

namespace {

// Writes value little-endian into four bytes that already exist at at; it overwrites rather than
// appends, so the caller must have sized bytes first.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF and
// no control characters.
bool DecodeUtf8(const std::string& text, std::u16string& out) {
    out.clear();
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The sequence's length, the lead byte's bits and the smallest code
        // point that needs this length.
        std::size_t length = 1;
        std::uint32_t point = lead;
        std::uint32_t minimum = 0;
        // Example: the bytes C3 A9 give length 2, point 0x03 and minimum 0x80, and the loop makes
        // (0x03 << 6) | 0x29 = 0xE9; the overlong C0 80 gives 0, below 0x80, and is refused.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, point = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, point = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, point = lead & 0x07, minimum = 0x10000;
        } else if (lead >= 0x80) {
            return false;
        }
        // A sequence cut short by the end of the text fails here, before any continuation byte is
        // read.
        if (text.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The checks for below 0x20 and for 0x7F refuse the ASCII control characters, tab
        // included, so a line holding a second tab fails.
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
            point < 0x20 || point == 0x7F) {
            return false;
        }
        // Points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
        at += length;
    }
    return true;
}

}  // namespace

bool ReadMessageTable(std::istream& input, std::size_t count, std::vector<std::u16string>& texts,
                      std::string& reason) {
    texts.clear();
    std::string line;
    // number counts every line, comments and empty lines included, so each reason names the line
    // as it stands in the file.
    for (std::size_t number = 1; std::getline(input, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        // Without a tab, substr takes the whole line as the index and the text stays empty.
        const std::string index = line.substr(0, tab);
        if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos ||
            index.size() > 9 || std::stoul(index) != texts.size()) {
            reason = "line " + std::to_string(number) + ": expected the index " +
                     std::to_string(texts.size());
            return false;
        }
        // Checked after the index, so one line too many, if its index is the next in order,
        // reports too many messages rather than a wrong index.
        if (texts.size() == count) {
            reason = "line " + std::to_string(number) + ": more than " + std::to_string(count) +
                     " messages";
            return false;
        }
        std::u16string text;
        if (tab != std::string::npos && !DecodeUtf8(line.substr(tab + 1), text)) {
            reason = "line " + std::to_string(number) +
                     ": the text is not UTF-8 without control characters";
            return false;
        }
        texts.push_back(std::move(text));
    }
    // getline stopping at end of file is the normal way out of the loop; only bad() marks a failed
    // read.
    if (input.bad()) {
        reason = "the table cannot be read";
        return false;
    }
    if (texts.size() != count) {
        reason = std::to_string(texts.size()) + " messages instead of " + std::to_string(count);
        return false;
    }
    return true;
}

std::string EncodeCatalogue(const std::vector<std::u16string>& texts) {
    // Example: texts "A" and "" give a 16-byte header; slot 8 holds 16 - 8 = 8, "A" adds 41 00 00
    // 00 so slot 12 holds 20 - 12 = 8, the empty text adds 00 00, and the total written at 0 is
    // 22.
    const std::size_t header = 8 + 4 * texts.size();
    std::string bytes(header, '\0');
    PutU32(bytes, 4, static_cast<std::uint32_t>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t slot = 8 + 4 * i;
        PutU32(bytes, slot, static_cast<std::uint32_t>(bytes.size() - slot));
        for (const char16_t unit : texts[i]) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        bytes.append(2, '\0');
    }
    PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

}  // namespace ResourceArchive
