// Makes the library's resource archive from the message table of the
// source tree: a zip archive whose one member is the message catalogue.
//
//   make_resource_archive TABLE ARCHIVE
//
// The archive is written beside its final name and renamed over it, so a
// failed run leaves no half-written archive for the build to pick up.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/common/message_catalogue.h"
#include "tools/resource_archive/message_table.h"
#include "tools/resource_archive/stored_zip.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_resource_archive TABLE ARCHIVE\n";
        return 2;
    }
    const std::string table_path = argv[1];
    const std::string archive_path = argv[2];

    std::ifstream table(table_path, std::ios::binary);
    if (!table) {
        std::cerr << table_path << ": cannot be opened\n";
        return 1;
    }
    std::vector<std::u16string> texts;
    std::string reason;
    if (!ResourceArchive::ReadMessageTable(table, Common::kMessageCount, texts, reason)) {
        std::cerr << table_path << ": " << reason << "\n";
        return 1;
    }

    std::string archive;
    if (!ResourceArchive::WriteStoredZip(
            {{Common::kMessageCatalogueName, ResourceArchive::EncodeCatalogue(texts)}}, archive)) {
        std::cerr << archive_path << ": the catalogue does not fit a zip archive\n";
        return 1;
    }
    const std::string temporary = archive_path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
        out.close();
        if (!out) {
            std::cerr << temporary << ": cannot be written\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), archive_path.c_str()) != 0) {
        std::cerr << archive_path << ": cannot be replaced\n";
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
