#include <string>

#include "core/file/xml_reader_binary.h"
#include "core/file/xml_reader_interface.h"

namespace {

// The newer form: lists end with name id 0. An element is a name reference,
// attributes (name reference, run header, UTF-8 bytes) up to id 0, then its
// content: a run, then (child, run) repeated, then id 0. A failed read ends
// every list as id 0 would.
class xml_reader_binary_new final : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;

protected:
    bool ReadElement() override {
        std::string name;
        if (!ReadName(name, true)) return false;
        if (!EnterElement()) return false;
        sink().StartElement(name);
        std::string attribute;
        while (ReadName(attribute, true)) {
            std::uint32_t header = 0;
            std::u16string value;
            // The header's low bit is not looked at: a value is always text.
            if (!ReadVarint(header) || !ReadUtf8(header >> 1, value)) break;
            sink().Attribute(attribute, value);
        }
        if (ReadTextRun()) {
            while (ReadElement()) {
                if (!ReadTextRun()) break;
            }
        }
        sink().EndElement();
        LeaveElement();
        return !Failed();
    }
};

}  // namespace

std::unique_ptr<xml_reader_core> MakeNewBinaryXmlReader(i_file& input, xml_reader_interface& sink) {
    return std::make_unique<xml_reader_binary_new>(input, sink);
}
