#ifndef TESTS_CORE_FILE_BINARY_XML_ENCODER_H
#define TESTS_CORE_FILE_BINARY_XML_ENCODER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// An element to encode; texts (UTF-8) interleave with children and are one
// more than them.
struct TestXmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::string> texts;
    std::vector<TestXmlElement> children;
};

// Writes binary XML documents of either form, for the reader's tests. The
// building blocks are public so that tests can write broken documents too.
class BinaryXmlEncoder {
public:
    // Starts the document: "BXML", the format byte and a spare byte.
    explicit BinaryXmlEncoder(std::uint8_t format);

    // A whole element in the encoder's form.
    BinaryXmlEncoder& Element(const TestXmlElement& element);

    BinaryXmlEncoder& Byte(std::uint8_t byte);
    BinaryXmlEncoder& Bytes(const std::string& bytes);
    BinaryXmlEncoder& Varint(std::uint32_t value);
    // A name reference: the interned id (from 1 on), with the definition the
    // first time.
    BinaryXmlEncoder& Name(const std::string& name);
    // A name reference with the given id, and a definition when given.
    BinaryXmlEncoder& NameId(std::uint32_t id, const std::string* definition);
    // Older form: a varint length and the bytes.
    BinaryXmlEncoder& String(const std::string& text);
    // Newer form: a run header (length, low bit raw) and the bytes.
    BinaryXmlEncoder& Run(const std::string& bytes, bool raw);
    // Newer form: the id 0 that ends a list.
    BinaryXmlEncoder& EndList();

    const std::string& bytes() const { return bytes_; }

private:
    std::uint8_t format_;
    std::string bytes_;
    std::map<std::string, std::uint32_t> ids_;
};

// The document of one element in the given form.
std::string EncodeBinaryXml(std::uint8_t format, const TestXmlElement& root);

#endif
