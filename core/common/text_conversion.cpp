/*
 * Converts text between UTF-8 and UTF-16, widens Latin-1 bytes to UTF-16 units and narrows units
 * to their low bytes, reads environment variables as UTF-16, and splits strings on a separator.
 * Utf8ToUtf16 classifies each lead byte with SequenceLength, gathers the payload bits of the
 * sequence, and hands the code point to AppendCodePoint, which writes one unit or a surrogate
 * pair. GetEnvironmentString chains both conversions: the name goes to UTF-8 for getenv, and the
 * value comes back to UTF-16. The functions keep no state, and each clears its output first except
 * SplitString, which appends.
 */
#include "core/common/text_conversion.h"

#include <cstdint>
#include <cstdlib>

namespace Common {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Continuation bytes have the bit pattern 10xxxxxx.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts, 0 for no valid lead byte.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // Continuation bytes (0x80 to 0xBF) and bytes 0xF8 and above start no sequence.
    return 0;
}

void AppendCodePoint(std::u16string& out, std::uint32_t code_point) {
    if (code_point < 0x10000) {
        out.push_back(static_cast<char16_t>(code_point));
        return;
    }
    // For U+1F600 the offset is 0xF600, giving 0xD800 + 0x3D = 0xD83D and then 0xDC00 + 0x200 =
    // 0xDE00.
    code_point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

}  // namespace

bool Utf8ToUtf16(std::u16string& out, const char* text, std::size_t max_bytes) {
    out.clear();
    if (text == nullptr) return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Indexed by sequence length: the smallest code point that needs that many bytes, and the
    // payload bits the lead byte carries.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    bool valid = true;
    std::size_t i = 0;
    while (i < max_bytes && bytes[i] != 0) {
        const std::size_t length = SequenceLength(bytes[i]);
        // Because i < max_bytes, the subtraction cannot wrap; a sequence that runs past the limit
        // counts as incomplete.
        bool complete = length != 0 && length <= max_bytes - i;
        std::uint32_t code_point = complete ? (bytes[i] & kLeadMask[length]) : 0;
        for (std::size_t k = 1; complete && k < length; ++k) {
            complete = IsContinuation(bytes[i + k]);
            code_point = (code_point << 6) | (bytes[i + k] & 0x3F);
        }
        // Only the lead byte is replaced and skipped, so "\xC3A" gives U+FFFD and then 'A'.
        if (!complete || code_point > 0x10FFFF) {
            out.push_back(kReplacement);
            valid = false;
            ++i;
            continue;
        }
        // C0 80 decodes to 0 with length 2, which is below 0x80, so a U+0000 unit is kept and the
        // result is marked not valid.
        if (code_point < kSmallest[length]) valid = false;  // overlong
        AppendCodePoint(out, code_point);
        i += length;
    }
    return valid;
}

bool Utf16ToUtf8(std::string& out, const char16_t* text, std::size_t max_units) {
    out.clear();
    if (text == nullptr) return true;
    for (std::size_t i = 0; i < max_units && text[i] != 0; ++i) {
        std::uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < max_units && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x1F600, which is written as F0 9F 98 80.
            const std::uint32_t code_point = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
            ++i;
        } else if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
            out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    return true;
}

std::unique_ptr<char16_t[]> WidenLatin1(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t length = std::char_traits<char>::length(text);
    std::unique_ptr<char16_t[]> wide(new char16_t[length + 1]);
    // The loop bound is <= so that the terminating NUL is copied too.
    for (std::size_t i = 0; i <= length; ++i) {
        wide[i] = static_cast<unsigned char>(text[i]);
    }
    return wide;
}

std::unique_ptr<char[]> NarrowToBytes(const char16_t* text) {
    if (text == nullptr) return nullptr;
    const std::size_t length = std::char_traits<char16_t>::length(text);
    std::unique_ptr<char[]> narrow(new char[length + 1]);
    for (std::size_t i = 0; i <= length; ++i) {
        // A unit of 0x0100 becomes 0 here.
        narrow[i] = static_cast<char>(text[i] & 0xFF);
    }
    return narrow;
}

std::u16string GetEnvironmentString(const char16_t* name) {
    std::string narrow_name;
    Utf16ToUtf8(narrow_name, name);
    const char* value = std::getenv(narrow_name.c_str());
    std::u16string wide_value;
    // A value that is not valid UTF-8 is dropped whole rather than kept with U+FFFD in it.
    if (value != nullptr && !Utf8ToUtf16(wide_value, value)) wide_value.clear();
    return wide_value;
}

void SplitString(const std::string& text, char separator, std::vector<std::string>& pieces) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) break;
        // "a,,b" split on ',' gives "a", "" and "b".
        pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
    // The text after the last separator is always appended, so "a," ends with an empty piece.
    pieces.emplace_back(text, start);
}

}  // namespace Common
