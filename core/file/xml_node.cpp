#include "core/file/xml_node.h"

#include <utility>

namespace {

// Grows geometrically, as push_back would, so that appending stays cheap.
template <typename Vector>
void ReserveOneMore(Vector& items) {
    if (items.size() < items.capacity()) return;
    items.reserve(items.size() < 4 ? 4 : items.size() * 2);
}

}  // namespace

XmlNode::XmlNode(std::string node_name) : name(std::move(node_name)), texts(1) {}

const XmlNode* FindChild(const XmlNode* node, const std::string& name) {
    if (node == nullptr) return nullptr;
    for (const std::unique_ptr<XmlNode>& child : node->children) {
        if (child->name == name) return child.get();
    }
    return nullptr;
}

XmlNode* FindChild(XmlNode* node, const std::string& name) {
    return const_cast<XmlNode*>(FindChild(static_cast<const XmlNode*>(node), name));
}

void DestroyXmlTree(XmlNode* node) {
    if (node == nullptr) return;
    // Each child's own destruction releases its subtree; the parsers bound
    // the depth, so the recursion is bounded too.
    node->children.clear();
    node->texts.clear();
    node->attributes.clear();
    node->name.clear();
}

XmlNode* AppendXmlChild(XmlNode* parent, std::size_t text_position,
                        std::unique_ptr<XmlNode> child) {
    if (parent->texts.empty()) parent->texts.emplace_back();
    if (text_position < 1) text_position = 1;
    if (text_position > parent->texts.size()) text_position = parent->texts.size();
    // Room first, so that neither insertion can fail half-way and break the
    // pieces' invariant.
    ReserveOneMore(parent->children);
    ReserveOneMore(parent->texts);
    child->parent = parent;
    XmlNode* const added = child.get();
    // Piece text_position - 1 stays in front of the child; the new empty
    // piece follows it.
    const auto position = static_cast<std::ptrdiff_t>(text_position);
    parent->children.insert(parent->children.begin() + (position - 1), std::move(child));
    parent->texts.insert(parent->texts.begin() + position, std::u16string());
    return added;
}
