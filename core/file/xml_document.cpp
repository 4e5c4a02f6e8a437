#include "core/file/xml_document.h"

#include <string>
#include <utility>

#include "core/file/xml_reader_binary.h"
#include "core/file/xml_tokenizer.h"
#include "core/file/xml_tree_sink.h"
#include "core/include/file/file.h"

namespace {

// Scans the token after an element's end. Whatever follows the document
// element is read outside preserve and verbatim mode, so that whitespace
// there (a file's last line feed) stays whitespace and control bytes stay
// errors; inside the document the token after a child is scanned under the
// child's mode.
void ScanAfterElement(XmlTokenizer& tokenizer, std::size_t depth) {
    if (depth == 1) {
        tokenizer.set_preserve(false);
        tokenizer.set_verbatim(false);
    }
    tokenizer.Next();
}

// Reads the rest of the element whose start tag was the token before the
// current one: its attributes, content and end tag, leaving the token after
// its end current. depth counts node itself (the root is 1).
bool ParseXmlElement(XmlNode* node, XmlTokenizer& tokenizer, bool preserve, std::size_t depth) {
    for (;;) {
        const XmlTokenKind kind = tokenizer.kind();
        if (kind == XmlTokenKind::EmptyTagEnd) {
            ScanAfterElement(tokenizer, depth);
            return true;
        }
        if (kind == XmlTokenKind::TagEnd) break;
        if (kind != XmlTokenKind::AttributeName) return false;
        std::string name = tokenizer.name();
        if (node->attributes.count(name) != 0) return false;
        if (tokenizer.Next() != XmlTokenKind::ValueStart) return false;
        std::u16string& value = node->attributes[name];
        while (tokenizer.Next() == XmlTokenKind::Text) value += tokenizer.text();
        if (name == "xml:space" && value == u"preserve") {
            preserve = true;
            tokenizer.set_preserve(true);
        }
    }

    tokenizer.Next();
    for (;;) {
        const XmlTokenKind kind = tokenizer.kind();
        if (kind == XmlTokenKind::Text) {
            node->texts.back() += tokenizer.text();
            tokenizer.Next();
        } else if (kind == XmlTokenKind::StartTag) {
            if (depth >= kMaxXmlDepth) return false;
            XmlNode* child = AppendXmlChild(node, node->texts.size(),
                                            std::make_unique<XmlNode>(tokenizer.name()));
            tokenizer.Next();
            if (!ParseXmlElement(child, tokenizer, preserve, depth + 1)) return false;
            // The token after the child was scanned under the child's mode;
            // from here on this element's mode holds again.
            tokenizer.set_preserve(preserve);
        } else if (kind == XmlTokenKind::EndTag) {
            break;
        } else {
            return false;
        }
    }

    if (tokenizer.name() != node->name) return false;
    if (tokenizer.Next() != XmlTokenKind::TagEnd) return false;
    ScanAfterElement(tokenizer, depth);
    return true;
}

}  // namespace

bool ParseXmlDocument(std::unique_ptr<XmlNode>& root, i_file& input, std::uint32_t& line,
                      std::uint32_t& column, XmlTextRules rules) {
    if (root != nullptr) {
        DestroyXmlTree(root.get());
        root.reset();
    }
    XmlTokenizer tokenizer(input);
    bool parsed = false;
    if (tokenizer.kind() == XmlTokenKind::StartTag) {
        root = std::make_unique<XmlNode>(tokenizer.name());
        // Verbatim reads the document element as if it said
        // xml:space="preserve", which its children inherit.
        const bool verbatim = rules == XmlTextRules::Verbatim;
        tokenizer.set_preserve(verbatim);
        tokenizer.set_verbatim(verbatim);
        tokenizer.Next();
        parsed = ParseXmlElement(root.get(), tokenizer, verbatim, 1) &&
                 tokenizer.kind() == XmlTokenKind::End && !input.failed();
    } else if (tokenizer.kind() == XmlTokenKind::BinaryMagic) {
        const std::unique_ptr<xml_reader_interface> sink = MakeBinaryReader(root);
        parsed = DecodeBinaryXml(*sink, input) && root != nullptr;
    }
    line = tokenizer.line();
    column = tokenizer.column();
    return parsed;
}
