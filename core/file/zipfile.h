#ifndef CORE_FILE_ZIPFILE_H
#define CORE_FILE_ZIPFILE_H

// A read-only view of a zip archive as a flat directory: every member is an
// entry, opened as a sequential file of its uncompressed bytes. Members may
// be stored or raw-deflated; each is checked against its CRC-32 by the first
// read after its last byte. Member names are the stored bytes, one UTF-16
// unit per byte; lookups by name ignore the case of ASCII letters and take
// '\' for '/'.
//
// The archive need not start or end the source: the end record is searched
// in the last 65535 bytes, and offsets count from the archive's own first
// byte, so an archive carried inside a larger file opens as well.

#include <memory>

#include "core/include/file/dir.h"
#include "core/include/file/file.h"

// Opens the archive held by source; takes source in every case. Null when
// the archive cannot be read or is damaged (the reason is not kept). The
// directory, its copies and the files opened from it may be used from
// several threads; reads of the shared source are serialised.
std::unique_ptr<si_dir> OpenZipArchive(std::unique_ptr<ri_file> source);

#endif
