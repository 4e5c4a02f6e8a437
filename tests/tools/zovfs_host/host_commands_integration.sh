#!/usr/bin/env bash
# The host program's commands against the test bed, through the real shared
# library loaded with dlopen: a configuration made from the test bed's
# variables (run under scripts/with-testbed), then mkdir, put of a file that
# spans three chunks, ls, ls -l, stat, get and compare (to a file and to
# stdout), mv, rm, rmdir in two mounts, and the error paths: a missing remote
# or local file fails the run with status 1 and the mount still ends, the
# commands after a failure are not run, bad command lines give status 2
# without mounting.
#
#   host_commands_integration.sh HOST LIBRARY
set -uo pipefail

host=$1
library=$2
for name in KEYSTONE_URL KS_USER KS_PASSWORD KS_USER_DOMAIN KS_PROJECT KS_PROJECT_DOMAIN; do
  if [[ -z ${!name:-} ]]; then
    echo "$name is not set: run under scripts/with-testbed" >&2
    exit 1
  fi
done

umask 077
work=$(mktemp -d /tmp/zov-host-commands.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

cat >"$work/config.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<SwiftSettings>
  <UserSettings>
    <ChunkStoragePath>/zov-host-commands-chunks/nodes</ChunkStoragePath>
  </UserSettings>
  <LockStorageDirectory>$work/locks</LockStorageDirectory>
  <KeystoneCatalogue>
    <ApiVersion>v3</ApiVersion>
    <Endpoint>$KEYSTONE_URL</Endpoint>
    <Identity><Password>
      <UserDomainName>$KS_USER_DOMAIN</UserDomainName>
      <UserName>$KS_USER</UserName>
      <Password>$KS_PASSWORD</Password>
    </Password></Identity>
    <Scope><Project>
      <ProjectDomainName>$KS_PROJECT_DOMAIN</ProjectDomainName>
      <ProjectName>$KS_PROJECT</ProjectName>
    </Project></Scope>
  </KeystoneCatalogue>
</SwiftSettings>
EOF

# zovfs ARG...: one run of the host; its status in $rc, stdout in $out, stderr
# in $err (files in $work). Every call must complete within 2 minutes.
run_count=0
zovfs() {
  run_count=$((run_count + 1))
  out=$work/run$run_count.out
  err=$work/run$run_count.err
  "$host" --completion-bound-ms 120000 "$library" "$work/config.xml" "$@" >"$out" 2>"$err"
  rc=$?
  echo "--- zovfs_host $* -> $rc" >&2
  grep -v -E '^(SdbmHash\(|[0-9a-f]+ [0-9a-f]+( [0-9a-f?]+)?$)' "$out" "$err" >&2
}
expect_rc() { # status what
  ((rc == $1)) || fail "$2: exit $rc, expected $1"
}
expect_line() { # file regex what
  grep -q -E -x -- "$2" "$1" || fail "$3: no line matching '$2'"
}
expect_no_line() { # file regex what
  ! grep -q -E -x -- "$2" "$1" || fail "$3: a line matching '$2'"
}

dir=host-cmds-$$-$RANDOM
# 9 MiB and a few bytes: two full 4 MiB chunks and a partial third, written
# in blocks that do not divide the chunk size.
head -c $((9 * 1024 * 1024 + 123)) /dev/urandom >"$work/big"
big_size=$((9 * 1024 * 1024 + 123))
printf 'a small file\n' >"$work/small"

# --- the first mount: make, write, list, read back
zovfs mkdir "$dir" \; mkdir "$dir/sub" \; put --block-size 1000000 "$work/big" "$dir/big" \
  \; put "$work/small" "$dir/small" \; ls "$dir" \; ls -l "$dir" \; stat "$dir/big" \; stat "$dir" \
  \; get --block-size 3000000 "$dir/big" "$work/big.back"
expect_rc 0 "the first mount's commands"
expect_line "$out" "mount +status 0x0" "mount"
expect_line "$out" "put: $big_size bytes in [0-9]+\.[0-9]{3} s \([0-9.]+ MiB/s\)" "put of the big file"
expect_line "$out" "put: 13 bytes in [0-9]+\.[0-9]{3} s \([0-9.]+ MiB/s\)" "put of the small file"
for name in big small sub/; do expect_line "$out" "$name" "ls"; done
expect_line "$out" "file $big_size [0-9T:.-]+Z big" "ls -l of the big file"
expect_line "$out" "file 13 [0-9T:.-]+Z small" "ls -l of the small file"
expect_line "$out" "dir - [-0-9T:.Z]+ sub/" "ls -l of the directory"
expect_line "$out" "$dir/big: file, size $big_size, .*" "stat of the file"
expect_line "$out" "$dir: directory, .*" "stat of the directory"
expect_line "$out" "get: $big_size bytes in [0-9]+\.[0-9]{3} s \([0-9.]+ MiB/s\)" "get of the big file"
expect_line "$out" "unmount +status 0x0" "unmount"
expect_line "$out" "host: all checks passed" "the host's verdict"
cmp "$work/big" "$work/big.back" || fail "the big file read back differs"

# --- get to stdout: only the file's bytes there, the host's lines on stderr
zovfs get "$dir/small" -
expect_rc 0 "get to stdout"
cmp "$work/small" "$out" || fail "stdout holds more or other than the file"
expect_line "$err" "get: 13 bytes in .*" "get's line on stderr"
expect_line "$err" "unmount +status 0x0" "unmount on stderr"

# --- the second mount: rename, then what is left
zovfs mv "$dir/big" "$dir/moved" \; ls "$dir" \; stat "$dir/moved" \; get "$dir/moved" "$work/moved.back"
expect_rc 0 "the second mount's commands"
expect_line "$out" "moved" "ls after mv"
expect_no_line "$out" "big" "ls after mv"
expect_line "$out" "$dir/moved: file, size $big_size, .*" "stat after mv"
cmp "$work/big" "$work/moved.back" || fail "the renamed file differs"

# --- error paths. A missing remote file: status 1, no local file, the
# mount still ends, and the commands after it are not run.
zovfs get "$dir/missing" "$work/missing.back" \; rmdir "$dir/sub"
expect_rc 1 "get of a missing file"
expect_line "$out" "open $dir/missing +status 0x2850002 \(not found\)" "the open's status"
expect_line "$out" "host: 1 command\(s\) not run after the failure" "the commands after the failure"
expect_line "$out" "unmount +status 0x0" "unmount after the failure"
expect_line "$out" "host: FAILED" "the host's verdict"
[[ ! -e $work/missing.back ]] || fail "a failed get left a local file"

# A missing local file: status 1, the remote file is neither made nor cut.
zovfs put "$work/no-such-file" "$dir/small"
expect_rc 1 "put of a missing local file"
expect_line "$err" "put: cannot open $work/no-such-file: No such file or directory" "put's message"
expect_line "$out" "unmount +status 0x0" "unmount after the failed put"
zovfs stat "$dir/small"
expect_line "$out" "$dir/small: file, size 13, .*" "the remote file after the failed put"

# Removing a file that is not there.
zovfs rm "$dir/missing"
expect_rc 1 "rm of a missing file"
expect_line "$out" "rm $dir/missing +status 0x2850002 \(not found\)" "rm's status"
expect_line "$out" "unmount +status 0x0" "unmount after the failed rm"

# Usage errors: status 2, nothing mounted.
for args in "ls" "frobnicate x" "put --block-size 0 a b" "get a" "mv a" "mkdir a ; ; rmdir a" "rm a ;"; do
  read -r -a words <<<"$args"
  zovfs "${words[@]}"
  expect_rc 2 "usage error '$args'"
  expect_line "$err" "usage: zovfs_host .*" "usage text for '$args'"
  expect_no_line "$out" "mount .*" "no mount for '$args'"
done

# --- the last mount: clean up, and the directory is gone
zovfs rm "$dir/moved" \; rm "$dir/small" \; rmdir "$dir/sub" \; rmdir "$dir" \; ls /
expect_rc 0 "the clean-up"
expect_no_line "$out" "$dir/" "the root listing after rmdir"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
