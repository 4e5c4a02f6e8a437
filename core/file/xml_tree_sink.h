#ifndef CORE_FILE_XML_TREE_SINK_H
#define CORE_FILE_XML_TREE_SINK_H

#include <memory>

#include "core/file/xml_node.h"
#include "core/file/xml_reader_interface.h"

// The sink that builds the element tree of a binary document into root
// (borrowed; it must outlive the sink). The document element replaces
// whatever root held; a repeated attribute keeps its first value; each text
// event sets the open element's last text piece; raw byte runs are dropped.
std::unique_ptr<xml_reader_interface> MakeBinaryReader(std::unique_ptr<XmlNode>& root);

#endif
