#ifndef CORE_FILE_XML_READER_BINARY_H
#define CORE_FILE_XML_READER_BINARY_H

// The two binary XML forms. After the magic "BXML" comes a format byte (1
// the older form, 2 the newer), one byte that means nothing, and the
// document element.

#include <cstdint>
#include <memory>

#include "core/file/xml_reader_core.h"

class i_file;
class xml_reader_interface;

// The decoder of the form the format byte names, over input and sink (both
// borrowed); null for any other format.
std::unique_ptr<xml_reader_core> MakeBinaryXmlReader(std::uint8_t format, i_file& input,
                                                     xml_reader_interface& sink);
// The decoders of each form.
std::unique_ptr<xml_reader_core> MakeOldBinaryXmlReader(i_file& input, xml_reader_interface& sink);
std::unique_ptr<xml_reader_core> MakeNewBinaryXmlReader(i_file& input, xml_reader_interface& sink);

// Reads the format byte and the byte after it from input (positioned just
// behind the magic) and decodes the document into sink. False for an
// unknown format (before any event), a read error or short read (left on
// input), or a document that breaks the form or the reader's limits.
bool DecodeBinaryXml(xml_reader_interface& sink, i_file& input);

#endif
