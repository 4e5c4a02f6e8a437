#ifndef TESTS_FUZZ_XML_WALK_H
#define TESTS_FUZZ_XML_WALK_H

#include <cstdlib>
#include <vector>

#include "core/file/xml_node.h"

namespace FuzzSupport {

// Visits every node of a tree and checks what the tree promises: one more
// text piece than children, and each child's parent link. A broken promise
// aborts, so the fuzzer reports it.
inline void WalkXmlTree(const XmlNode* root) {
    std::vector<const XmlNode*> pending;
    if (root != nullptr) pending.push_back(root);
    while (!pending.empty()) {
        const XmlNode* node = pending.back();
        pending.pop_back();
        if (node->texts.size() != node->children.size() + 1) std::abort();
        for (const auto& child : node->children) {
            if (child == nullptr || child->parent != node) std::abort();
            pending.push_back(child.get());
        }
        (void)FindChild(node, "name");
    }
}

}  // namespace FuzzSupport

#endif
