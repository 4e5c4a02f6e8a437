// The XML reader over any bytes: text documents (and whatever else arrives
// where a configuration or a listing is expected), under the rules of each.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/file/xml_document.h"
#include "core/file/xml_node.h"
#include "core/network/storage/common/rest/buf_ifile.h"
#include "tests/fuzz/xml_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const XmlTextRules rules : {XmlTextRules::Standard, XmlTextRules::Verbatim}) {
        Network::Storage::buf_ifile<std::uint8_t> input(data, size);
        std::unique_ptr<XmlNode> root;
        std::uint32_t line = 0;
        std::uint32_t column = 0;
        const bool parsed = ParseXmlDocument(root, input, line, column, rules);
        // A failed parse may leave a partial tree: it must be as sound to walk.
        FuzzSupport::WalkXmlTree(root.get());
        (void)parsed;
    }
    return 0;
}
