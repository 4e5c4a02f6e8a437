#ifndef TESTS_CORE_NETWORK_STORAGE_COMMON_REST_LISTING_TEST_SUPPORT_H
#define TESTS_CORE_NETWORK_STORAGE_COMMON_REST_LISTING_TEST_SUPPORT_H

// Listing pages as the object store writes them in XML, for the HTTP
// stand-in to answer, and what a test reads back from recorded requests.

#include <stdio.h>

#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/rest/utility.h"
#include "tests/support/http_answer.h"
#include "tests/support/http_recorded_request.h"

namespace Network {
namespace Storage {
namespace Testing {

inline std::string XmlEscape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// An object entry even though its name ends with '/': a folder's own
// marker object, which a listing under that folder names as an object.
inline std::string MarkerObject(const std::string& name) { return '\x01' + name; }

// One page of a container listing: names ending with '/' are
// pseudo-directories, the others (and marker objects) objects.
inline std::string ObjectPage(const std::vector<std::string>& names, const std::string& container = "c") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container name=\"" + XmlEscape(container) + "\">";
    for (const std::string& entry : names) {
        const bool marker = !entry.empty() && entry[0] == '\x01';
        const std::string name = marker ? entry.substr(1) : entry;
        const std::string text = XmlEscape(name);
        if (!marker && !name.empty() && name.back() == '/') {
            xml += "<subdir name=\"" + text + "\"><name>" + text + "</name></subdir>";
        } else {
            xml += "<object><name>" + text +
                   "</name><hash>d41d8cd98f00b204e9800998ecf8427e</hash><bytes>0</bytes>"
                   "<content_type>application/octet-stream</content_type>"
                   "<last_modified>2024-05-06T07:08:09.123456</last_modified></object>";
        }
    }
    return xml + "</container>";
}

// One page of the account's listing of containers.
inline std::string AccountPage(const std::vector<std::string>& containers) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<account name=\"AUTH_test\">";
    for (const std::string& name : containers) {
        xml += "<container><name>" + XmlEscape(name) +
               "</name><count>0</count><bytes>0</bytes>"
               "<last_modified>2024-05-06T07:08:09.123456</last_modified></container>";
    }
    return xml + "</account>";
}

inline Network::Testing::HttpAnswer XmlAnswer(const std::string& xml) {
    return Network::Testing::HttpAnswer(200).Header("Content-Type", "application/xml; charset=utf-8").Body(xml);
}

// "METHOD target" of each request, in order.
inline std::vector<std::string> Lines(const std::vector<Network::Testing::RecordedRequest>& requests) {
    std::vector<std::string> lines;
    for (const auto& request : requests) lines.push_back(request.method + " " + request.target);
    return lines;
}

// "{type,size,allocated,time}".
inline std::string Describe(const DirEntry& entry) {
    return "{" + std::to_string(entry.type) + "," + std::to_string(entry.size) + "," +
           std::to_string(entry.allocated_size) + "," + std::to_string(entry.modification_time) + "}";
}

// "name{...} name{...}" in map order, names in UTF-8.
inline std::string Describe(const DirectoryEntryMap& entries) {
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty()) text += ' ';
        text += ToUtf8(entry.first) + Describe(entry.second);
    }
    return text;
}

// Runs the call; the Common::Error it throws, or success.
template <typename Call>
Common::Error Thrown(Call call) {
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

// "code function:line" of an error's raise site, for tables.
inline std::string Site(const Common::Error& error) {
    char code[16];
    snprintf(code, sizeof(code), "0x%x", error.Code());
    const Common::ErrorLocation location = error.Location();
    return std::string(code) + " " + (location.function != nullptr ? location.function : "") + ":" +
           std::to_string(location.line);
}

}  // namespace Testing
}  // namespace Storage
}  // namespace Network

#endif
