/*
 * Turns the events of a binary document reader into an XmlNode tree. StartElement adds a node
 * under the innermost open element, or makes it the root when nothing is open, and pushes it onto
 * the stack. EndElement pops that stack, and Attribute and Text apply to its top. The stack is the
 * only state kept between calls, and StartDocument empties it. Events that arrive while no element
 * is open are ignored.
 */
#include "core/file/xml_tree_sink.h"

#include <string>
#include <utility>
#include <vector>

namespace {

class binary_reader final : public xml_reader_interface {
public:
    explicit binary_reader(std::unique_ptr<XmlNode>& root) : root_(root) {}

    void StartDocument() override { open_.clear(); }

    void StartElement(const std::string& name) override {
        auto node = std::make_unique<XmlNode>(name);
        XmlNode* added = nullptr;
        if (!open_.empty()) {
            XmlNode* parent = open_.back();
            added = AppendXmlChild(parent, parent->texts.size(), std::move(node));
        } else {
            // A second top-level element destroys the tree built so far before it takes the root's
            // place.
            if (root_ != nullptr) DestroyXmlTree(root_.get());
            root_ = std::move(node);
            added = root_.get();
        }
        open_.push_back(added);
    }

    void EndElement() override {
        if (!open_.empty()) open_.pop_back();
    }

    void Attribute(const std::string& name, const std::u16string& value) override {
        if (!open_.empty()) open_.back()->attributes.emplace(name, value);
    }

    void Text(const std::u16string& text) override {
        if (!open_.empty()) open_.back()->texts.back() = text;
    }

private:
    std::unique_ptr<XmlNode>& root_;
    // The open elements, innermost last; they belong to the tree.
    std::vector<XmlNode*> open_;
};

}  // namespace

std::unique_ptr<xml_reader_interface> MakeBinaryReader(std::unique_ptr<XmlNode>& root) {
    return std::make_unique<binary_reader>(root);
}
