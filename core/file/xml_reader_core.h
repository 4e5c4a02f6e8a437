#ifndef CORE_FILE_XML_READER_CORE_H
#define CORE_FILE_XML_READER_CORE_H

// What the decoders of both binary XML forms share: reading the input, the
// name table, and the limits that keep a hostile document harmless.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/include/file/file.h"

class xml_reader_interface;

// The longest element or attribute name a binary document may define.
constexpr std::uint32_t kMaxXmlNameLength = 4096;

// A decoder of one binary document over an input and a sink, neither owned.
// Not thread-safe. Once the input holds an error, or the decoder refused the
// document, every read below fails without touching the input.
class xml_reader_core {
public:
    xml_reader_core(i_file& input, xml_reader_interface& sink);
    virtual ~xml_reader_core();
    xml_reader_core(const xml_reader_core&) = delete;
    xml_reader_core& operator=(const xml_reader_core&) = delete;

    // StartDocument, the document element, EndDocument. True when the input
    // holds no error afterwards and nothing was refused.
    bool Run();

protected:
    // Reads one element with its subtree; false when there was none or
    // decoding failed.
    virtual bool ReadElement() = 0;

    bool Failed() const;
    // Ends decoding of a document that breaks the form or the limits.
    void Refuse();
    // Counts one more open element; refuses beyond kMaxXmlDepth. Each
    // successful call is matched by one LeaveElement.
    bool EnterElement();
    void LeaveElement();

    bool ReadByte(std::uint8_t& byte);
    // An unsigned 32-bit value in 7-bit groups, least significant first. On
    // failure value holds the groups read. More than 32 bits refuses.
    bool ReadVarint(std::uint32_t& value);
    // A name reference: a known id, or a new id with its definition. False
    // for id 0 when zero_ends_list, and on failure. A definition longer than
    // kMaxXmlNameLength refuses, and so do references that would copy far
    // more name bytes than the document holds.
    bool ReadName(std::string& name, bool zero_ends_list);
    // A varint length and that many bytes of UTF-8.
    bool ReadString(std::u16string& text);
    // length bytes of UTF-8, converted with Common::Utf8ToUtf16.
    bool ReadUtf8(std::uint32_t length, std::u16string& text);
    // length bytes, read in pieces so that memory follows the bytes that
    // really arrive, not the length.
    bool ReadBytes(std::uint32_t length, std::string& bytes);
    // A run header and its bytes, reported as Text or BinaryData.
    bool ReadTextRun();

    xml_reader_interface& sink() { return sink_; }

private:
    i_file& input_;
    xml_reader_interface& sink_;
    std::map<std::uint32_t, std::string> names_;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t name_bytes_copied_ = 0;
    std::size_t depth_ = 0;
    bool refused_ = false;
};

#endif
