#!/usr/bin/env bash
# Runs the test host with bad command lines and checks that each ends with
# status 2 and the usage text, before anything is loaded or mounted: the
# library named does not exist, so any attempt to load it would end with 1.
#
#   check_host_usage.sh HOST
set -uo pipefail
host=$1
lib=/nonexistent/libzov_backend_swift.so
failures=0

check() { # ARG...
  local out err rc
  out=$("$host" "$@" 2>/dev/null)
  err=$("$host" "$@" 2>&1 >/dev/null)
  rc=$?
  if ((rc != 2)) || [[ $err != *"usage: zovfs_host"* ]] || [[ -n $out ]]; then
    echo "FAILED: zovfs_host $* -> exit $rc, stdout '$out', stderr:" >&2
    echo "$err" >&2
    failures=$((failures + 1))
  fi
}

check "$lib" config.xml ls
check "$lib" config.xml frobnicate x
check "$lib" config.xml put --block-size 0 a b
check "$lib" config.xml put --block-size 2000000000 a b
check "$lib" config.xml put --block-size 12k a b
check "$lib" config.xml get a
check "$lib" config.xml mv a
check "$lib" config.xml rm ''
check "$lib" config.xml mkdir a \; \; rmdir a
check "$lib" config.xml rm a \;
check "$lib" config.xml \; mount
check --expect-mount-status 0 "$lib" config.xml mount
check --expect-mount-status x "$lib" config.xml
check --completion-bound-ms 0 "$lib" config.xml
check --frobnicate 1 "$lib" config.xml
check "$lib"
check

# A good command line gets as far as loading the library.
"$host" "$lib" config.xml mkdir a \; rmdir a >/dev/null 2>&1
rc=$?
if ((rc != 1)); then
  echo "FAILED: a good command line ended with $rc, expected 1 (the library cannot be loaded)" >&2
  failures=$((failures + 1))
fi

((failures == 0)) && echo "all usage checks passed"
