/*
 * Builds byte strings of binary XML for the reader's tests. The constructor writes the header, and
 * Element writes one element and, recursively, its children. Format 1 uses an attribute count
 * byte, a text count and length-prefixed strings. Any other format byte uses run headers, with
 * attribute and child lists ended by id 0. Names are interned in ids_: the first use writes the
 * definition, later uses only the id, so a whole document must come from one encoder.
 */
#include "tests/core/file/binary_xml_encoder.h"

BinaryXmlEncoder::BinaryXmlEncoder(std::uint8_t format) : format_(format), bytes_("BXML") {
    Byte(format);
    Byte(0x5A);  // the spare byte: any value
}

BinaryXmlEncoder& BinaryXmlEncoder::Element(const TestXmlElement& element) {
    Name(element.name);
    if (format_ == 1) {
        Byte(static_cast<std::uint8_t>(element.attributes.size()));
        for (const auto& attribute : element.attributes) {
            Name(attribute.first);
            String(attribute.second);
        }
        Varint(static_cast<std::uint32_t>(element.texts.size()));
        // texts.at throws std::out_of_range when an element has fewer than children + 1 texts.
        String(element.texts.at(0));
        for (std::size_t i = 0; i < element.children.size(); ++i) {
            Element(element.children[i]);
            String(element.texts.at(i + 1));
        }
        return *this;
    }
    for (const auto& attribute : element.attributes) {
        Name(attribute.first);
        Run(attribute.second, false);
    }
    EndList();
    Run(element.texts.at(0), false);
    for (std::size_t i = 0; i < element.children.size(); ++i) {
        Element(element.children[i]);
        Run(element.texts.at(i + 1), false);
    }
    return EndList();
}

BinaryXmlEncoder& BinaryXmlEncoder::Byte(std::uint8_t byte) {
    bytes_.push_back(static_cast<char>(byte));
    return *this;
}

BinaryXmlEncoder& BinaryXmlEncoder::Bytes(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

BinaryXmlEncoder& BinaryXmlEncoder::Varint(std::uint32_t value) {
    // Little-endian base 128, with the high bit marking that more bytes follow. For example, 300
    // is written as 0xAC 0x02.
    while (value >= 0x80) {
        Byte(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    return Byte(static_cast<std::uint8_t>(value));
}

BinaryXmlEncoder& BinaryXmlEncoder::Name(const std::string& name) {
    const auto known = ids_.find(name);
    if (known != ids_.end()) return NameId(known->second, nullptr);
    // Ids count from 1 in order of first use. 0 stays free as the end-of-list mark of the newer
    // form.
    const auto id = static_cast<std::uint32_t>(ids_.size() + 1);
    ids_.emplace(name, id);
    return NameId(id, &name);
}

BinaryXmlEncoder& BinaryXmlEncoder::NameId(std::uint32_t id, const std::string* definition) {
    Varint(id);
    if (definition != nullptr) {
        Varint(static_cast<std::uint32_t>(definition->size()));
        Bytes(*definition);
    }
    return *this;
}

BinaryXmlEncoder& BinaryXmlEncoder::String(const std::string& text) {
    Varint(static_cast<std::uint32_t>(text.size()));
    return Bytes(text);
}

BinaryXmlEncoder& BinaryXmlEncoder::Run(const std::string& bytes, bool raw) {
    // Length doubled, with the raw flag in the low bit. Five non-raw bytes give header 10; raw
    // bytes give 11.
    Varint(static_cast<std::uint32_t>(bytes.size() << 1) | (raw ? 1u : 0u));
    return Bytes(bytes);
}

BinaryXmlEncoder& BinaryXmlEncoder::EndList() { return Varint(0); }

std::string EncodeBinaryXml(std::uint8_t format, const TestXmlElement& root) {
    return BinaryXmlEncoder(format).Element(root).bytes();
}
