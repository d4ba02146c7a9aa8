#!/usr/bin/env bash
# scripts/setup --demo on a machine where nothing is installed yet, with apt
# recorded instead of run (stubs of dpkg-query, apt-get and sudo first on
# PATH): apt is asked for the package of every program the demo's steps run,
# nodeplan's TFTP client among them.
#   demo_setup_test.sh
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d /tmp/domora-demo-setup-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

mkdir "$tmp/stubs"
cat >"$tmp/stubs/dpkg-query" <<'STUB'
#!/bin/sh
echo "dpkg-query: no packages found matching $*" >&2
exit 1
STUB
cat >"$tmp/stubs/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$APT_RECORD"
STUB
cat >"$tmp/stubs/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$tmp/stubs"/*

APT_RECORD="$tmp/apt" PATH="$tmp/stubs:$PATH" "$src/scripts/setup" --demo >"$tmp/out" 2>&1 ||
  fail "scripts/setup --demo failed: $(cat "$tmp/out")"
install=$(grep '^install ' "$tmp/apt")
[ -n "$install" ] || fail "apt-get install was not called: $(cat "$tmp/apt" 2>/dev/null)"
grep -qx 'update' "$tmp/apt" || fail "apt-get update was not called before the install"

# The program the demo runs, and the Debian package that holds it (as dpkg
# names it where the program is installed here).
while read -r program package; do
  path=$(command -v "$program" 2>/dev/null) && holder=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1) &&
    [ -n "$holder" ] && package=${holder%%:*}
  case " ${install#install } " in
    *" $package "*) ;;
    *) fail "scripts/setup --demo does not ask for $package, which holds $program: $install" ;;
  esac
done <<'TABLE'
tftp tftp-hpa
/usr/sbin/in.tftpd tftpd-hpa
cmake cmake
ninja ninja-build
TABLE

[ $failures = 0 ] || exit 1
echo "setup ok: $install"
