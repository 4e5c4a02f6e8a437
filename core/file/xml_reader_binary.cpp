/*
 * Chooses the decoder named by the format byte and runs it over a stream that sits just past the
 * magic. The second header byte is read and then ignored.
 */
#include "core/file/xml_reader_binary.h"

std::unique_ptr<xml_reader_core> MakeBinaryXmlReader(std::uint8_t format, i_file& input,
                                                     xml_reader_interface& sink) {
    switch (format) {
        case 1: return MakeOldBinaryXmlReader(input, sink);
        case 2: return MakeNewBinaryXmlReader(input, sink);
        default: return nullptr;
    }
}

bool DecodeBinaryXml(xml_reader_interface& sink, i_file& input) {
    std::uint8_t header[2] = {0, 0};
    if (!ReadExactly(input, header, sizeof(header))) return false;
    const std::unique_ptr<xml_reader_core> reader = MakeBinaryXmlReader(header[0], input, sink);
    // A null reader fails here before any sink event, so an unknown format never reaches
    // StartDocument.
    return reader != nullptr && reader->Run();
}
