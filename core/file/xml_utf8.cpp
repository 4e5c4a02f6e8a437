/*
 * Decodes UTF-8 into UTF-16 by checking one sequence at a time against a strict table of lead and
 * second-byte ranges. Each valid sequence is folded into a code point and stored as one unit, or
 * as a surrogate pair above U+FFFF. Decoding stops at the first sequence the table refuses.
 */
#include "core/file/xml_utf8.h"

#include <cstdint>

namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The length of the valid sequence at bytes, or 0. Each lead byte names the
// range its second byte must lie in; that is what excludes overlong forms,
// surrogates, values above U+10FFFF and (unless verbatim) the two
// non-characters.
std::size_t SequenceLength(const unsigned char* bytes, std::size_t available, bool verbatim) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        // Verbatim takes every ASCII byte but NUL. The strict rule takes tab, LF, CR and 0x20
        // upward, so 0x7F passes in both modes.
        if (verbatim) return lead != 0 ? 1 : 0;
        return (lead >= 0x20 || lead == 0x09 || lead == 0x0A || lead == 0x0D) ? 1 : 0;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are not accepted as leads, because they could only encode values below 0x80, which
    // would be overlong forms.
    if (InRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        // E0 followed by 80 to 9F would encode a value below U+0800.
        low = 0xA0;
    } else if (InRange(lead, 0xE1, 0xEC) || lead == 0xEE) {
        length = 3;
    } else if (lead == 0xED) {
        length = 3;
        // ED A0 to ED BF would encode U+D800 to U+DFFF, the surrogates.
        high = 0x9F;
    } else if (lead == 0xEF) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4;
        // F0 80 to F0 8F would encode a value below U+10000.
        low = 0x90;
    } else if (InRange(lead, 0xF1, 0xF3)) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        // F4 90 and above would encode a value past U+10FFFF. F5 to FF fall through to the final
        // else.
        high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the given bytes is refused like a bad one, since nothing
    // waits for more input.
    if (available < length || !InRange(bytes[1], low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!InRange(bytes[i], 0x80, 0xBF)) return 0;
    }
    // EF BF BE and EF BF BF are U+FFFE and U+FFFF.
    if (!verbatim && lead == 0xEF && bytes[1] == 0xBF && bytes[2] > 0xBD) return 0;
    return length;
}

}  // namespace

bool AppendXmlUtf8(std::u16string& out, const char* bytes, std::size_t size,
                   std::size_t* bad_offset, bool verbatim) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    // Indexed by sequence length, the mask keeps the lead byte's payload bits. For E2 82 AC: 0xE2
    // & 0x0F = 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = SequenceLength(data + i, size - i, verbatim);
        if (length == 0) {
            *bad_offset = i;
            return false;
        }
        std::uint32_t code_point = data[i] & kLeadMask[length];
        for (std::size_t k = 1; k < length; ++k) {
            code_point = (code_point << 6) | (data[i + k] & 0x3F);
        }
        if (code_point < 0x10000) {
            out.push_back(static_cast<char16_t>(code_point));
        } else {
            // For U+1F600 the subtraction gives 0xF600. 0xF600 >> 10 = 0x3D gives the high unit
            // D83D, and 0xF600 & 0x3FF = 0x200 gives the low unit DE00.
            code_point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
        }
        i += length;
    }
    return true;
}
