/*
 * Splits text XML from an XmlInputBuffer into tokens, one per Next call. Scan repeatedly calls the
 * scanner for the current mode. A scanner that only consumed bytes or changed mode answers false
 * and gets another pass; true means kind_, name_ or text_ hold a token. The first scan either
 * reports the binary magic or switches to content mode. Outside preserve_, whitespace state folds
 * content whitespace: leading and trailing runs in an element vanish, and an inner run becomes one
 * space prefixed to the next Text token.
 */
#include "core/file/xml_tokenizer.h"

#include <cstring>

#include "core/file/xml_utf8.h"

namespace {

constexpr int kNoByte = XmlInputBuffer::kNoByte;

// The magic of a binary document, and so the most the first read may take.
constexpr char kBinaryMagic[] = "BXML";
constexpr std::uint64_t kMagicSize = 4;

bool IsWhitespace(int byte) { return byte == 0x09 || byte == 0x0A || byte == 0x0D || byte == 0x20; }

// Control bytes that no mode accepts; the end marker and kNoByte among them.
bool IsControl(int byte) { return byte < 0x20 && !IsWhitespace(byte); }

bool IsNameStart(int byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' ||
           byte == ':';
}

bool IsNameByte(int byte) {
    return IsNameStart(byte) || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
}

int DigitValue(int byte, bool hexadecimal) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (!hexadecimal) return -1;
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

struct Entity {
    const char* name;  // with its ";"
    char16_t unit;
};

constexpr Entity kEntities[] = {
    {"amp;", u'&'}, {"lt;", u'<'}, {"gt;", u'>'}, {"quot;", u'"'}, {"apos;", u'\''},
};

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

}  // namespace

// Scanning at construction sets kind_ before the first Next. The buffer starts limited to the
// magic's four bytes.
XmlTokenizer::XmlTokenizer(i_file& input) : buffer_(input, kMagicSize) { Scan(); }

// End, Error and BinaryMagic are final: once reached, Next keeps answering them without scanning.
XmlTokenKind XmlTokenizer::Next() {
    if (kind_ != XmlTokenKind::End && kind_ != XmlTokenKind::Error &&
        kind_ != XmlTokenKind::BinaryMagic) {
        Scan();
    }
    return kind_;
}

void XmlTokenizer::Scan() {
    name_.clear();
    text_.clear();
    column_shift_ = 0;
    for (;;) {
        buffer_.BeginToken();
        bool token = false;
        switch (mode_) {
            case XmlTokenizerMode::Start: token = ScanStart(); break;
            case XmlTokenizerMode::Content: token = ScanContent(); break;
            case XmlTokenizerMode::Tag: token = ScanTag(); break;
            case XmlTokenizerMode::DoubleQuoted: token = ScanQuoted('"'); break;
            case XmlTokenizerMode::SingleQuoted: token = ScanQuoted('\''); break;
            case XmlTokenizerMode::Comment: token = ScanComment(); break;
            case XmlTokenizerMode::Instruction: token = ScanInstruction(); break;
            case XmlTokenizerMode::Doctype: token = ScanDoctype(); break;
            case XmlTokenizerMode::CData: token = ScanCData(); break;
        }
        if (token) return;
    }
}

// Only a full four-byte match counts; a partial one such as "BXM" falls through to content with
// nothing consumed. Returning false lets the same Scan go straight on to content, after the read
// limit is lifted and the three-byte prefix skipped if it leads the text.
bool XmlTokenizer::ScanStart() {
    if (MatchLiteral(kBinaryMagic) == kMagicSize) {
        buffer_.Advance(kMagicSize);
        kind_ = XmlTokenKind::BinaryMagic;
        return true;
    }
    mode_ = XmlTokenizerMode::Content;
    buffer_.RemoveReadLimit();
    if (MatchLiteral("\xEF\xBB\xBF") == 3) buffer_.Advance(3);
    return false;
}

bool XmlTokenizer::ScanContent() {
    const int byte = buffer_.Peek(0);
    // With preserve_, each whitespace run is its own Text token, one UTF-16 unit per byte.
    if (IsWhitespace(byte)) {
        if (preserve_) {
            const std::size_t count = RunLength(IsWhitespace);
            std::u16string units(buffer_.Cursor(), buffer_.Cursor() + count);
            buffer_.Advance(count);
            return EmitText(units);
        }
        SkipBuffered(IsWhitespace);
        // Pending is set only from None. After Suppressed (just past a start tag or an attribute
        // value), the run is simply dropped.
        if (whitespace_ == Whitespace::None) whitespace_ = Whitespace::Pending;
        return false;
    }
    if (byte == '<') return ScanMarkup();
    if (byte == '&') return ScanReference();
    if (IsContentRunByte(byte)) {
        // The run is decoded as UTF-8 in EmitTextRun, so bytes of 0x80 and above pass here as
        // pieces of sequences.
        return EmitTextRun(RunLength([this](int b) { return IsContentRunByte(b); }), verbatim_);
    }
    // Any other byte is rejected: NUL, or a control byte outside verbatim_. At the end of input
    // this gives End.
    return Reject(0);
}

bool XmlTokenizer::IsContentRunByte(int byte) const {
    // Space is not a run byte: whitespace goes through folding instead. verbatim_ additionally
    // admits control bytes.
    if (byte == '<' || byte == '&') return false;
    // NUL stays out: it is the end marker's byte, and never a character.
    return byte > 0x20 || (verbatim_ && byte > 0 && IsControl(byte));
}

bool XmlTokenizer::ScanMarkup() {
    const int next = buffer_.Peek(1);
    if (IsNameStart(next)) {
        // The pending space is sent as its own Text token and the '<' is left in place, so the
        // next pass finds whitespace None and reads the tag. Example: "a <b>" gives "a", then " ",
        // then StartTag b.
        if (whitespace_ == Whitespace::Pending) return EmitText(std::u16string());
        const std::size_t length = NameLength(1);
        name_.assign(buffer_.Cursor() + 1, length);
        buffer_.Advance(1 + length);
        // Content right after this tag's '>' starts Suppressed, which drops its leading
        // whitespace.
        whitespace_ = Whitespace::Suppressed;
        mode_ = XmlTokenizerMode::Tag;
        kind_ = XmlTokenKind::StartTag;
        return true;
    }
    if (next == '/') {
        if (!IsNameStart(buffer_.Peek(2))) return Reject(2);
        const std::size_t length = NameLength(2);
        name_.assign(buffer_.Cursor() + 2, length);
        buffer_.Advance(2 + length);
        // Clearing a pending space here drops whitespace before an end tag: "<a>x </a>" gives the
        // text "x".
        whitespace_ = Whitespace::None;
        mode_ = XmlTokenizerMode::Tag;
        kind_ = XmlTokenKind::EndTag;
        return true;
    }
    // Processing instructions give no token and leave whitespace state alone. Example: "a <?p?> b"
    // gives "a", then " b".
    if (next == '?') {
        buffer_.Advance(2);
        mode_ = XmlTokenizerMode::Instruction;
        return false;
    }
    // Any other byte after '<' errors, or ends the stream at the end of input.
    if (next != '!') return Reject(1);
    switch (buffer_.Peek(2)) {
        case '-': {
            const std::size_t matched = MatchLiteral("<!--");
            // Rejecting at the first differing offset means a truncated "<!-" at the end of input
            // reads as End rather than Error.
            if (matched != 4) return Reject(matched);
            buffer_.Advance(4);
            mode_ = XmlTokenizerMode::Comment;
            return false;
        }
        case '[': {
            const std::size_t matched = MatchLiteral("<![CDATA[");
            if (matched != 9) return Reject(matched);
            // As with start tags, a pending space is first flushed as its own token, leaving the
            // markup for the next pass.
            if (whitespace_ == Whitespace::Pending) return EmitText(std::u16string());
            buffer_.Advance(9);
            // CDATA content is not folded. After it, whitespace starts None, so a following run
            // becomes a pending space.
            whitespace_ = Whitespace::None;
            mode_ = XmlTokenizerMode::CData;
            return false;
        }
        case 'D': {
            const std::size_t matched = MatchLiteral("<!DOCTYPE");
            if (matched != 9) return Reject(matched);
            // DOCTYPE must be followed by whitespace, and that one byte is consumed with it
            // (Advance(10)).
            if (!IsWhitespace(buffer_.Peek(9))) return Reject(9);
            buffer_.Advance(10);
            mode_ = XmlTokenizerMode::Doctype;
            return false;
        }
        default:
            return Reject(2);
    }
}

bool XmlTokenizer::ScanTag() {
    const int byte = buffer_.Peek(0);
    if (IsWhitespace(byte)) {
        SkipBuffered(IsWhitespace);
        return false;
    }
    if (IsNameStart(byte)) {
        const std::size_t length = NameLength(0);
        name_.assign(buffer_.Cursor(), length);
        buffer_.Advance(length);
        kind_ = XmlTokenKind::AttributeName;
        return true;
    }
    if (byte == '=') {
        // Whitespace before '=' is already skipped by this mode's own whitespace branch; the loop
        // allows it after '=' too, so "a = 'x'" is accepted.
        std::size_t ahead = 1;
        while (IsWhitespace(buffer_.Peek(ahead))) ++ahead;
        const int quote = buffer_.Peek(ahead);
        if (quote != '"' && quote != '\'') return Reject(ahead);
        buffer_.Advance(ahead + 1);
        // Suppressed drops leading whitespace inside the value.
        whitespace_ = Whitespace::Suppressed;
        mode_ = quote == '"' ? XmlTokenizerMode::DoubleQuoted : XmlTokenizerMode::SingleQuoted;
        kind_ = XmlTokenKind::ValueStart;
        return true;
    }
    if (byte == '>') {
        buffer_.Advance(1);
        // whitespace_ keeps the state set by the start tag or the last closing quote, so content
        // after '>' begins Suppressed.
        mode_ = XmlTokenizerMode::Content;
        kind_ = XmlTokenKind::TagEnd;
        return true;
    }
    if (byte == '/') {
        if (buffer_.Peek(1) != '>') return Reject(1);
        buffer_.Advance(2);
        // None after "<a/>" lets whitespace that follows fold into a pending space before the next
        // text.
        whitespace_ = Whitespace::None;
        mode_ = XmlTokenizerMode::Content;
        kind_ = XmlTokenKind::EmptyTagEnd;
        return true;
    }
    return Reject(0);
}

bool XmlTokenizer::ScanQuoted(int quote) {
    const int byte = buffer_.Peek(0);
    if (byte == quote) {
        buffer_.Advance(1);
        // The closing quote gives no token; the next AttributeName or TagEnd ends the value.
        // Setting Suppressed discards a trailing pending space, so "' x  '" gives "x".
        whitespace_ = Whitespace::Suppressed;
        mode_ = XmlTokenizerMode::Tag;
        return false;
    }
    // Entity and character references in values decode exactly as in content.
    if (byte == '&') return ScanReference();
    if (IsWhitespace(byte)) {
        // Values fold their whitespace whatever "xml:space" says.
        SkipBuffered(IsWhitespace);
        if (whitespace_ == Whitespace::None) whitespace_ = Whitespace::Pending;
        return false;
    }
    if (!IsContentRunByte(byte)) return Reject(0);
    // The run stops at the value's own quote or at any byte that is not a run byte.
    return EmitTextRun(RunLength([this, quote](int b) { return b != quote && IsContentRunByte(b); }),
                       verbatim_);
}

bool XmlTokenizer::ScanComment() {
    const int byte = buffer_.Peek(0);
    // A single '-' is skipped one byte at a time. "--" not followed by '>' is taken as comment
    // content.
    if (byte == '-') {
        if (buffer_.Peek(1) == '-' && buffer_.Peek(2) == '>') {
            buffer_.Advance(3);
            mode_ = XmlTokenizerMode::Content;
        } else {
            buffer_.Advance(1);
        }
        return false;
    }
    if (IsControl(byte)) return Reject(0);
    // The current byte has already been tested, so SkipBuffered consumes it unconditionally and
    // then only what is buffered.
    SkipBuffered([](int b) { return b != '-' && !IsControl(b); });
    return false;
}

bool XmlTokenizer::ScanInstruction() {
    const int byte = buffer_.Peek(0);
    // A lone '?' is skipped on its own; only "?>" ends the instruction.
    if (byte == '?') {
        if (buffer_.Peek(1) == '>') {
            buffer_.Advance(2);
            mode_ = XmlTokenizerMode::Content;
        } else {
            buffer_.Advance(1);
        }
        return false;
    }
    if (IsControl(byte)) return Reject(0);
    SkipBuffered([](int b) { return b != '?' && !IsControl(b); });
    return false;
}

bool XmlTokenizer::ScanDoctype() {
    const int byte = buffer_.Peek(0);
    if (byte == '>') {
        buffer_.Advance(1);
        mode_ = XmlTokenizerMode::Content;
        return false;
    }
    // An internal subset would need a DTD reader, which there is not.
    if (byte == '[' || IsControl(byte)) return Reject(0);
    // The skip stops before '>' or '[', so the next pass closes the declaration or rejects the
    // subset.
    SkipBuffered([](int b) { return b != '>' && b != '[' && !IsControl(b); });
    return false;
}

bool XmlTokenizer::ScanCData() {
    const int byte = buffer_.Peek(0);
    // "]]>" ends the section with an empty Text token. A ']' not followed by "]>" is its own
    // one-unit token.
    if (byte == ']') {
        if (buffer_.Peek(1) == ']' && buffer_.Peek(2) == '>') {
            buffer_.Advance(3);
            mode_ = XmlTokenizerMode::Content;
            return EmitText(std::u16string());
        }
        buffer_.Advance(1);
        return EmitText(u"]");
    }
    // Tab and LF each become a one-unit token. CR is dropped, so CRLF turns into LF.
    if (byte == '\t' || byte == '\n') {
        buffer_.Advance(1);
        return EmitText(std::u16string(1, static_cast<char16_t>(byte)));
    }
    if (byte == '\r') {
        buffer_.Advance(1);
        return false;
    }
    if (byte < 0x20) return Reject(0);
    // The run stops at ']' so the end of the section can be found, and at control bytes so they
    // take the branches above.
    return EmitTextRun(RunLength([](int b) { return b >= 0x20 && b != ']'; }));
}

bool XmlTokenizer::ScanReference() {
    // Only lowercase 'x' selects hexadecimal. "&#X41;" is rejected because 'X' is not a decimal
    // digit. Trace of "&#x41;": the digits give 0x41, ahead reaches 5 at ';', six bytes are
    // consumed, and the text is "A".
    if (buffer_.Peek(1) == '#') {
        const bool hexadecimal = buffer_.Peek(2) == 'x';
        const std::size_t first = hexadecimal ? 3 : 2;
        const std::uint32_t base = hexadecimal ? 16 : 10;
        std::size_t ahead = first;
        std::uint32_t value = 0;
        for (int digit; (digit = DigitValue(buffer_.Peek(ahead), hexadecimal)) >= 0; ++ahead) {
            // Saturates just above the last code point, however many digits.
            value = value * base + static_cast<std::uint32_t>(digit);
            // Example: "&#99999999;" stays at 0x110000 however many digits follow, so value never
            // overflows.
            if (value > kLastCodePoint) value = kLastCodePoint + 1;
        }
        if (ahead == first || buffer_.Peek(ahead) != ';') return Reject(ahead);
        // An out-of-range value is an Error even at the end of input, and nothing is consumed.
        if (value > kLastCodePoint) {
            kind_ = XmlTokenKind::Error;
            return true;
        }
        buffer_.Advance(ahead + 1);
        std::u16string units;
        // Example: 0x1F600 minus 0x10000 is 0xF600, which splits into 0xD800 + 0x3D = 0xD83D and
        // 0xDC00 + 0x200 = 0xDE00.
        if (value > 0xFFFF) {
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
        return EmitText(units);
    }
    // All five names are matched in parallel, one byte per step, and a candidate is dropped at its
    // first differing byte. Example: "&amp;" and "&apos;" stay together through 'a' and split at
    // 'm'/'p'. A live candidate has matched every earlier byte without meeting its terminator, so
    // name[ahead - 1] stays within the string.
    bool alive[sizeof(kEntities) / sizeof(kEntities[0])];
    for (bool& candidate : alive) candidate = true;
    for (std::size_t ahead = 1;; ++ahead) {
        const int byte = buffer_.Peek(ahead);
        bool any = false;
        for (std::size_t k = 0; k < sizeof(kEntities) / sizeof(kEntities[0]); ++k) {
            if (!alive[k]) continue;
            if (static_cast<unsigned char>(kEntities[k].name[ahead - 1]) != byte) {
                alive[k] = false;
                continue;
            }
            if (kEntities[k].name[ahead] == '\0') {
                buffer_.Advance(ahead + 1);
                return EmitText(std::u16string(1, kEntities[k].unit));
            }
            any = true;
        }
        // No candidate is left: "&foo;" is an Error, while "&am" at the end of input is End.
        if (!any) return Reject(ahead);
    }
}

bool XmlTokenizer::Reject(std::size_t ahead) {
    // A stream cut short where more bytes were needed ends as End rather than Error; for example,
    // "<a" at the end of input reaches Reject(0) in tag mode.
    const bool at_end = buffer_.Peek(ahead) == kNoByte || buffer_.IsEndMarker(ahead);
    kind_ = at_end ? XmlTokenKind::End : XmlTokenKind::Error;
    return true;
}

bool XmlTokenizer::EmitText(const std::u16string& units) {
    // A pending fold becomes exactly one leading space, however long the whitespace run was.
    if (whitespace_ == Whitespace::Pending) text_.push_back(u' ');
    text_ += units;
    whitespace_ = Whitespace::None;
    kind_ = XmlTokenKind::Text;
    return true;
}

bool XmlTokenizer::EmitTextRun(std::size_t count, bool verbatim) {
    std::u16string units;
    std::size_t bad_offset = 0;
    // On bad UTF-8 nothing is consumed: column_shift_ takes the offset AppendXmlUtf8 reports, and
    // the token is an Error.
    if (!AppendXmlUtf8(units, buffer_.Cursor(), count, &bad_offset, verbatim)) {
        column_shift_ = static_cast<std::uint32_t>(bad_offset);
        kind_ = XmlTokenKind::Error;
        return true;
    }
    buffer_.Advance(count);
    return EmitText(units);
}

// The caller has already checked that the byte at ahead starts a name, so counting begins at 1.
std::size_t XmlTokenizer::NameLength(std::size_t ahead) {
    std::size_t length = 1;
    while (IsNameByte(buffer_.Peek(ahead + length))) ++length;
    return length;
}

// Answers how many leading bytes match. Callers compare this with the literal's length to tell a
// full match from a partial one, and pass the partial count to Reject.
std::size_t XmlTokenizer::MatchLiteral(const char* literal) {
    std::size_t matched = 0;
    while (literal[matched] != '\0' &&
           buffer_.Peek(matched) == static_cast<unsigned char>(literal[matched])) {
        ++matched;
    }
    return matched;
}

// The first byte is consumed untested, because callers have already checked it. Only buffered
// bytes are scanned, so a long run is skipped over several passes of Scan.
template <typename Test>
void XmlTokenizer::SkipBuffered(Test test) {
    const char* bytes = buffer_.Cursor();
    const std::size_t buffered = buffer_.Buffered();
    std::size_t count = 1;
    while (count < buffered && test(static_cast<unsigned char>(bytes[count]))) ++count;
    buffer_.Advance(count);
}

// The whole run becomes one token decoded from Cursor(), so it is counted through Peek instead of
// stopping at the buffered bytes. The first byte is taken as already tested.
template <typename Test>
std::size_t XmlTokenizer::RunLength(Test test) {
    std::size_t count = 1;
    while (test(buffer_.Peek(count))) ++count;
    return count;
}
