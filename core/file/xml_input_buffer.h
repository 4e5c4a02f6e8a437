#ifndef CORE_FILE_XML_INPUT_BUFFER_H
#define CORE_FILE_XML_INPUT_BUFFER_H

// The text reader's window on its input: the bytes of the current token and
// a little lookahead, with the line and column of the token's first byte.

#include <cstddef>
#include <cstdint>
#include <string>

class i_file;

class XmlInputBuffer {
public:
    // What Peek answers past the end marker.
    static constexpr int kNoByte = -1;

    // Takes at most first_limit bytes from input until RemoveReadLimit (so a
    // binary document's magic can be recognised without reading past it).
    XmlInputBuffer(i_file& input, std::uint64_t first_limit);
    XmlInputBuffer(const XmlInputBuffer&) = delete;
    XmlInputBuffer& operator=(const XmlInputBuffer&) = delete;

    // The byte ahead bytes after the cursor, reading when the buffer holds
    // too few. Once a read returns nothing (or leaves the input with an
    // error) one NUL, the end marker, follows the data; past it kNoByte.
    int Peek(std::size_t ahead);
    // True when the byte ahead of the cursor is the end marker. REQUIRES:
    // Peek(ahead) was called since the last read.
    bool IsEndMarker(std::size_t ahead) const;
    // Bytes from the cursor on that are buffered now.
    std::size_t Buffered() const { return data_.size() - cursor_; }
    // The buffered bytes from the cursor on; valid until the next Peek.
    const char* Cursor() const { return data_.data() + cursor_; }
    // REQUIRES: count <= Buffered().
    void Advance(std::size_t count) { cursor_ += count; }

    // Starts a token at the cursor: the bytes since the previous start move
    // the line and column, and may be dropped at the next read.
    void BeginToken();
    void RemoveReadLimit();

    // Of the current token's first byte: line from 1, column from 0.
    std::uint32_t line() const { return line_; }
    std::uint32_t column() const { return column_; }

private:
    // Drops the bytes before the token and appends what one read gives, or
    // the end marker. False when nothing can be added.
    bool Fill();

    i_file& input_;
    std::string data_;
    std::size_t start_ = 0;
    std::size_t cursor_ = 0;
    bool end_ = false;
    std::uint64_t limit_;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 0;
};

#endif
