"""Exits 0 when the folder's filesystem takes the user.* extended attributes
that Swift's object server keeps its metadata in (ext4, xfs and btrfs do;
tmpfs since Linux 6.6), else prints why and exits 1.

    python3 check_xattr.py FOLDER
"""
import os
import sys
import tempfile

fd, path = tempfile.mkstemp(dir=sys.argv[1])
try:
    for i, name in enumerate(('user.swift.metadata', 'user.swift.metadata1')):
        value = bytes([65 + i]) * 254
        os.setxattr(fd, name, value)
        assert os.getxattr(fd, name) == value
except OSError as e:
    sys.exit('no user xattrs in %s: %s' % (sys.argv[1], e))
finally:
    os.close(fd)
    os.unlink(path)
