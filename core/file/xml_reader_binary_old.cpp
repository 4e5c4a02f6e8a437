#include <string>

#include "core/file/xml_reader_binary.h"
#include "core/file/xml_reader_interface.h"

namespace {

// The older form: every list is counted. An element is a name reference, a
// one-byte attribute count with (name reference, string) pairs, a varint
// count k of text pieces, the first piece, then k - 1 times a child and the
// piece after it.
class xml_reader_binary_old final : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;

protected:
    bool ReadElement() override {
        std::string name;
        // Id 0 is an ordinary name here; false only on failure.
        if (!ReadName(name, false)) return false;
        if (!EnterElement()) return false;
        sink().StartElement(name);
        ReadContent();
        sink().EndElement();
        LeaveElement();
        return !Failed();
    }

private:
    // Stops at the first failure: counted lists must not go on with the
    // zeros a failed read leaves.
    void ReadContent() {
        std::uint8_t attributes = 0;
        if (!ReadByte(attributes)) return;
        for (unsigned i = 0; i < attributes; ++i) {
            std::string name;
            std::u16string value;
            if (!ReadName(name, false) || !ReadString(value)) return;
            sink().Attribute(name, value);
        }
        std::uint32_t pieces = 0;
        if (!ReadVarint(pieces)) return;
        // An element has at least its one text piece; k - 1 must not wrap.
        if (pieces == 0) {
            Refuse();
            return;
        }
        std::u16string text;
        if (!ReadString(text)) return;
        sink().Text(text);
        for (std::uint32_t i = 1; i < pieces; ++i) {
            if (!ReadElement() || !ReadString(text)) return;
            sink().Text(text);
        }
    }
};

}  // namespace

std::unique_ptr<xml_reader_core> MakeOldBinaryXmlReader(i_file& input, xml_reader_interface& sink) {
    return std::make_unique<xml_reader_binary_old>(input, sink);
}
