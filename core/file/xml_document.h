#ifndef CORE_FILE_XML_DOCUMENT_H
#define CORE_FILE_XML_DOCUMENT_H

// Reading one whole XML document, text or binary, into an element tree.

#include <cstdint>
#include <memory>

#include "core/file/xml_node.h"
#include "core/file/xml_parse_error.h"

class i_file;

// How a text document's element content is read.
enum class XmlTextRules {
    // The XML rules: whitespace folded outside xml:space="preserve", and only
    // the characters XML allows.
    Standard,
    // The content of every element as sent, for the answers of a store, which
    // sends the names it holds that way: whitespace kept as in preserve mode,
    // and character data and attribute values may also hold the control
    // bytes other than NUL, and U+FFFE and U+FFFF (a store repeats a
    // sub-directory's name in an attribute). Attribute values still fold
    // their whitespace; CDATA sections, tags, comments, instructions and
    // whatever lies outside the document element keep the XML rules.
    Verbatim,
};

// Reads one document from input into root. Whatever tree root held is
// destroyed first. A document whose first four bytes are "BXML" is read as
// binary XML; anything else as UTF-8 text. On success root holds the
// document element. On failure (a malformed or too deeply nested document,
// or a read error, which stays on input) the answer is false and root may
// hold a partly built tree. line and column (both from 1) are always set to
// where reading stopped; a binary document reports 1, 1. Raises nothing:
// callers build MakeXmlParseError from the position. Memory exhaustion
// throws std::bad_alloc. rules apply to text documents only.
bool ParseXmlDocument(std::unique_ptr<XmlNode>& root, i_file& input, std::uint32_t& line,
                      std::uint32_t& column, XmlTextRules rules = XmlTextRules::Standard);

#endif
