"""Picks the test bed's ports on 127.0.0.1.

    python3 pick_ports.py SWIFT_PORT KEYSTONE_PORT KEYSTONE_V2_PORT SWIFT_TLS_PORT

Each argument is a port asked for, or empty. Prints eight ports: proxy
(8080 when free), keystone (5000 when free), account, container, object,
memcached, the v2.0 shim and the TLS proxy. A port asked for must be free; otherwise a busy
default is replaced by a random free port below the ephemeral range, so that
no outgoing connection can be holding it when the server binds.
"""
import random
import socket
import sys


def free(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(('127.0.0.1', port))
        return True
    except OSError:
        return False
    finally:
        s.close()


taken = set()


def pick(requested, default):
    if requested:
        port = int(requested)
        if port in taken or not free(port):
            sys.exit('port %d is in use (asked for by a *_PORT variable)' % port)
    elif default and default not in taken and free(default):
        port = default
    else:
        while True:
            port = random.randint(20000, 32000)
            if port not in taken and free(port):
                break
    taken.add(port)
    return port


swift, keystone, v2, tls = (sys.argv[1:] + ['', '', '', ''])[:4]
print(pick(swift, 8080), pick(keystone, 5000),
      *(pick('', 0) for _ in range(4)), pick(v2, 0), pick(tls, 0))
