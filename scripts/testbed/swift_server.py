"""Runs one Swift server (or the container-updater) of the test bed.

    python3 swift_server.py SWIFT_CONF KIND CONF_FILE

Swift reads swift.conf from the fixed path /etc/swift/swift.conf; this
launcher points it at the test bed's own copy before anything reads it, so
nothing is written under /etc. Logs go to stderr (the server's log file in
the runtime folder) instead of syslog.
"""
import logging
import sys

import swift.common.utils as utils

# Before swift.common.storage_policy or constraints are imported.
utils.SWIFT_CONF_FILE = sys.argv.pop(1)
kind = sys.argv.pop(1)


class NoSyslog(logging.Handler):
    def __init__(self, *args, **kwargs):
        logging.Handler.__init__(self)

    def emit(self, record):
        pass


utils.ThreadSafeSysLogHandler = NoSyslog
sys.argv.append('-v')  # adds the stderr handler

if kind == 'container-updater':
    from swift.common.daemon import run_daemon
    from swift.container.updater import ContainerUpdater
    conf_file, options = utils.parse_options(once=True)
    run_daemon(ContainerUpdater, conf_file, **options)
else:
    from swift.common.wsgi import run_wsgi
    conf_file, options = utils.parse_options()
    sys.exit(run_wsgi(conf_file, kind, **options))
