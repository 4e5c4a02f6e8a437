#ifndef TESTS_CORE_FILE_XML_TEST_SUPPORT_H
#define TESTS_CORE_FILE_XML_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/file/xml_document.h"
#include "core/file/xml_node.h"

// A tree written out in one line, so that tables can state whole trees:
// name{attr="value",...}["piece"child"piece"...]. Units outside printable
// ASCII are written \n, \r, \t or \uXXXX; '"' and '\' are escaped. Broken
// invariants (pieces not one more than children, wrong parent links) show as
// "<broken>".
std::string DumpXmlTree(const XmlNode* node);
std::string DumpXmlText(const std::u16string& text);

struct XmlParseOutcome {
    bool parsed = false;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string tree;  // DumpXmlTree of the root, "null" without one
};

// Parses bytes through a MemoryIFile that hands out at most max_per_read
// bytes per read (0: all), under the given text rules.
XmlParseOutcome ParseXmlBytes(const std::string& bytes, std::uint64_t max_per_read = 0,
                              XmlTextRules rules = XmlTextRules::Standard);

#endif
