// The binary XML reader of the older form (format byte 1). The input is the
// document behind its six-byte header ("BXML", the format byte, one spare
// byte), which the target puts in front, so that no run is spent on it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/file/xml_document.h"
#include "core/file/xml_node.h"
#include "core/network/storage/common/rest/buf_ifile.h"
#include "tests/fuzz/xml_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> document = {'B', 'X', 'M', 'L', 1, 0};
    document.insert(document.end(), data, data + size);
    Network::Storage::buf_ifile<std::uint8_t> input(document.data(), document.size());
    std::unique_ptr<XmlNode> root;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    (void)ParseXmlDocument(root, input, line, column);
    FuzzSupport::WalkXmlTree(root.get());
    return 0;
}
