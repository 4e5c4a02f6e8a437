// Writes the resource archive that the ICU data hook's tests find beside
// their binary: items of the sizes that matter, a flattened sub-folder item
// and the member a preferred locale wins.
//
//   icu_data_archive ARCHIVE

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/file/unix/icu_data_archive.h"
#include "tools/resource_archive/stored_zip.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: icu_data_archive ARCHIVE\n";
        return 2;
    }
    std::string archive;
    if (!ResourceArchive::WriteStoredZip(IcuDataTesting::ArchiveMembers(), archive)) {
        std::cerr << "the members do not fit a zip archive\n";
        return 1;
    }
    const std::string temporary = std::string(argv[1]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
        if (!out) {
            std::cerr << temporary << ": cannot be written\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[1]) != 0) {
        std::cerr << argv[1] << ": cannot be replaced\n";
        return 1;
    }
    return 0;
}
