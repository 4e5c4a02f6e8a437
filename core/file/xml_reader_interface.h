#ifndef CORE_FILE_XML_READER_INTERFACE_H
#define CORE_FILE_XML_READER_INTERFACE_H

#include <string>

// Receives what a binary XML decoder reads, in document order. Every event
// does nothing unless overridden. A decoder that fails stops sending events;
// an element whose start was sent always gets its end.
class xml_reader_interface {
public:
    virtual ~xml_reader_interface();
    virtual void StartDocument();
    virtual void EndDocument();
    // An element begins; its attributes, text pieces and children follow.
    virtual void StartElement(const std::string& name);
    virtual void EndElement();
    virtual void Attribute(const std::string& name, const std::u16string& value);
    // One text piece of the open element: the one before its first child,
    // then one after each child.
    virtual void Text(const std::u16string& text);
    // A run of raw bytes in the open element's content.
    virtual void BinaryData(const std::string& bytes);
};

#endif
