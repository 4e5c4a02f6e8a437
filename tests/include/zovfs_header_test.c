/* The public header compiles as strict C11: its layout checks are static
 * assertions, so building this file checks them for C. */
#include "zovfs.h"

#include <string.h>

int main(void) {
    unsigned char buffer[32];
    zovfs_dirent *entry = (zovfs_dirent *)buffer;
    entry->ino = 1;
    entry->name_size = 3;
    entry->type = ZOVFS_DIRENT_FILE;
    memcpy(entry->name, "ab", 3);
    /* Packed: the name starts at byte 11. */
    return buffer[11] == 'a' && buffer[13] == 0 && buffer[10] == ZOVFS_DIRENT_FILE ? 0 : 1;
}
