#ifndef CORE_FILE_XML_DOCUMENT_H
#define CORE_FILE_XML_DOCUMENT_H

// Reading one whole XML document, text or binary, into an element tree.

#include <cstdint>
#include <memory>

#include "core/file/xml_node.h"
#include "core/file/xml_parse_error.h"

class i_file;

// Reads one document from input into root. Whatever tree root held is
// destroyed first. A document whose first four bytes are "BXML" is read as
// binary XML; anything else as UTF-8 text. On success root holds the
// document element. On failure (a malformed or too deeply nested document,
// or a read error, which stays on input) the answer is false and root may
// hold a partly built tree. line and column (both from 1) are always set to
// where reading stopped; a binary document reports 1, 1. Raises nothing:
// callers build MakeXmlParseError from the position. Memory exhaustion
// throws std::bad_alloc.
bool ParseXmlDocument(std::unique_ptr<XmlNode>& root, i_file& input, std::uint32_t& line,
                      std::uint32_t& column);

#endif
