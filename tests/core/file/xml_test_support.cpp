/*
 * Turns parsed trees into one-line strings and runs the parser over an in-memory input, so tests
 * can compare whole parse outcomes as text.
 */
#include "tests/core/file/xml_test_support.h"

#include <cstdio>

#include "core/file/xml_document.h"
#include "tests/core/file/memory_ifile.h"

std::string DumpXmlText(const std::u16string& text) {
    std::string out = "\"";
    for (const char16_t unit : text) {
        if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit == u'\n') {
            out += "\\n";
        } else if (unit == u'\r') {
            out += "\\r";
        } else if (unit == u'\t') {
            out += "\\t";
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            // A char16_t needs at most four hex digits, so backslash, u, four digits and the
            // terminator fill 7 of the 8 bytes.
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out + "\"";
}

std::string DumpXmlTree(const XmlNode* node) {
    if (node == nullptr) return "null";
    // A node whose pieces do not number one more than its children dumps as just "<broken>", and
    // its parent embeds that in place of the node.
    if (node->texts.size() != node->children.size() + 1) return "<broken>";
    std::string out = node->name;
    if (!node->attributes.empty()) {
        out += '{';
        bool first = true;
        // Attributes come out in the container's iteration order, which the text tests expect to
        // be sorted by name.
        for (const auto& attribute : node->attributes) {
            if (!first) out += ',';
            first = false;
            out += attribute.first + "=" + DumpXmlText(attribute.second);
        }
        out += '}';
    }
    out += '[';
    out += DumpXmlText(node->texts[0]);
    for (std::size_t i = 0; i < node->children.size(); ++i) {
        // A child linked to another parent makes this node's whole dump "<broken>", dropping what
        // was already written.
        if (node->children[i]->parent != node) return "<broken>";
        out += DumpXmlTree(node->children[i].get());
        out += DumpXmlText(node->texts[i + 1]);
    }
    return out + "]";
}

XmlParseOutcome ParseXmlBytes(const std::string& bytes, std::uint64_t max_per_read, XmlTextRules rules) {
    MemoryIFile input(bytes, max_per_read);
    std::unique_ptr<XmlNode> root;
    XmlParseOutcome outcome;
    // The parser fills line and column even on failure, and the tree is dumped either way, so a
    // tree left half built after a failure is visible too.
    outcome.parsed = ParseXmlDocument(root, input, outcome.line, outcome.column, rules);
    outcome.tree = DumpXmlTree(root.get());
    return outcome;
}
