#ifndef CORE_FILE_XML_NODE_H
#define CORE_FILE_XML_NODE_H

// The element tree that the XML reader builds: one XmlNode per element.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Documents nested deeper than this many elements are refused by both the
// text and the binary reader: they arrive from the network, and both the
// readers and the tree's destruction recurse once per level.
constexpr std::size_t kMaxXmlDepth = 256;

// One element. A node owns its children; the root is owned by whoever asked
// for the parse. Not thread-safe to change; a finished tree may be read from
// many threads.
struct XmlNode {
    // A node with the name, no attributes, no children and one empty text
    // piece.
    explicit XmlNode(std::string node_name = std::string());

    // The element name as written (bytes).
    std::string name;
    // Attribute name to value, one entry per name, ordered bytewise.
    std::map<std::string, std::u16string> attributes;
    // Child elements in document order.
    std::vector<std::unique_ptr<XmlNode>> children;
    // Always one more piece than children: piece 0 before the first child,
    // piece i between child i-1 and child i, the last after the last child.
    // The element's text is their concatenation.
    std::vector<std::u16string> texts;
    // The enclosing element; null at the root.
    XmlNode* parent = nullptr;
};

// The first child, in document order, whose name equals name byte for byte;
// null when there is none or node is null.
const XmlNode* FindChild(const XmlNode* node, const std::string& name);
XmlNode* FindChild(XmlNode* node, const std::string& name);

// Destroys the node's children (each with its own subtree), its text
// pieces, attributes and name. The node itself stays allocated: its owner
// frees it. A null node is ignored.
void DestroyXmlTree(XmlNode* node);

// Links child to parent and inserts it after the text piece
// text_position - 1, followed by a new empty text piece, so that the pieces
// stay one more than the children. text_position == parent->texts.size()
// appends. Answers the child.
// REQUIRES: parent keeps its piece invariant; 1 <= text_position <=
// parent->texts.size() (a position outside is clamped to that range).
XmlNode* AppendXmlChild(XmlNode* parent, std::size_t text_position,
                        std::unique_ptr<XmlNode> child);

#endif
