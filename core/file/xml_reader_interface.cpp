/*
 * Gives every event a default body that ignores its arguments, so a sink overrides only the events
 * it cares about.
 */
#include "core/file/xml_reader_interface.h"

xml_reader_interface::~xml_reader_interface() = default;
void xml_reader_interface::StartDocument() {}
void xml_reader_interface::EndDocument() {}
void xml_reader_interface::StartElement(const std::string&) {}
void xml_reader_interface::EndElement() {}
void xml_reader_interface::Attribute(const std::string&, const std::u16string&) {}
void xml_reader_interface::Text(const std::u16string&) {}
void xml_reader_interface::BinaryData(const std::string&) {}
