#ifndef CORE_FILE_XML_TOKENIZER_H
#define CORE_FILE_XML_TOKENIZER_H

// The scanner of the text reader: turns the bytes of one document into
// tokens, folding whitespace, decoding references and UTF-8, and keeping the
// position of each token for error reports.

#include <cstdint>
#include <string>

#include "core/file/xml_input_buffer.h"

class i_file;

enum class XmlTokenKind : std::uint32_t {
    End = 0,
    Error = 1,
    StartTag = 2,       // "<" and a name
    TagEnd = 3,         // ">"
    EmptyTagEnd = 4,    // "/>"
    EndTag = 5,         // "</" and a name
    AttributeName = 6,
    ValueStart = 7,     // "=" up to and including the opening quote
    Text = 8,
    BinaryMagic = 9,    // "BXML" at the very start
};

enum class XmlTokenizerMode : std::uint32_t {
    Start,
    Content,
    Tag,
    DoubleQuoted,
    SingleQuoted,
    Comment,
    Instruction,
    Doctype,
    CData,
};

// One scan of one document; not thread-safe.
class XmlTokenizer {
public:
    // Scans the first token. Until that is decided, at most the four bytes of
    // a binary magic are read, so a binary document's reader goes on where
    // this one stopped.
    explicit XmlTokenizer(i_file& input);
    XmlTokenizer(const XmlTokenizer&) = delete;
    XmlTokenizer& operator=(const XmlTokenizer&) = delete;

    // Scans the next token and answers its kind. End, Error and BinaryMagic
    // stay where they are.
    XmlTokenKind Next();

    XmlTokenKind kind() const { return kind_; }
    // The name of a StartTag, EndTag or AttributeName token.
    const std::string& name() const { return name_; }
    // The text of a Text token.
    const std::u16string& text() const { return text_; }
    // Where the current token begins, both from 1; for a bad UTF-8 sequence
    // in text, where that sequence begins.
    std::uint32_t line() const { return buffer_.line(); }
    std::uint32_t column() const { return buffer_.column() + column_shift_ + 1; }

    // Whether whitespace in content is kept as text ("xml:space").
    bool preserve() const { return preserve_; }
    void set_preserve(bool preserve) { preserve_ = preserve; }

    // Whether character data in content and attribute values also takes the
    // control bytes other than NUL, and U+FFFE and U+FFFF. CDATA sections,
    // tags, comments and instructions keep the strict rules.
    bool verbatim() const { return verbatim_; }
    void set_verbatim(bool verbatim) { verbatim_ = verbatim; }

private:
    enum class Whitespace { None, Pending, Suppressed };

    void Scan();
    // Each answers true once the current token is set, false when it only
    // consumed bytes (or switched modes) and scanning goes on.
    bool ScanStart();
    bool ScanContent();
    bool ScanMarkup();
    bool ScanTag();
    bool ScanQuoted(int quote);
    bool ScanComment();
    bool ScanInstruction();
    bool ScanDoctype();
    bool ScanCData();
    bool ScanReference();

    // End when the byte ahead of the cursor is the end marker, else Error.
    bool Reject(std::size_t ahead);
    // A Text token of the units, after one space when one is pending.
    bool EmitText(const std::u16string& units);
    // A Text token of the next count bytes decoded from UTF-8, with the
    // wider character set when verbatim.
    bool EmitTextRun(std::size_t count, bool verbatim = false);
    // Whether the byte begins or goes on with a run of character data in
    // content or in an attribute value.
    bool IsContentRunByte(int byte) const;
    // The length of the name that starts ahead of the cursor.
    std::size_t NameLength(std::size_t ahead);
    // Matches the literal at the cursor; answers how many bytes matched.
    std::size_t MatchLiteral(const char* literal);
    // Consumes the first byte and the bytes after it that are buffered now
    // and pass the test: for runs that make no token, so that long ones are
    // not held in memory.
    template <typename Test>
    void SkipBuffered(Test test);
    // The length of the run that starts at the cursor (its first byte
    // passing is given), reading as far as it goes.
    template <typename Test>
    std::size_t RunLength(Test test);

    XmlInputBuffer buffer_;
    XmlTokenizerMode mode_ = XmlTokenizerMode::Start;
    Whitespace whitespace_ = Whitespace::Suppressed;
    bool preserve_ = false;
    bool verbatim_ = false;
    XmlTokenKind kind_ = XmlTokenKind::Error;
    std::string name_;
    std::u16string text_;
    std::uint32_t column_shift_ = 0;
};

#endif
