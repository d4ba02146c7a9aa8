#!/bin/sh
# Runs a test in a network namespace of its own, with only loopback up: the
# fixed ports it binds (6789, 6788, 9876, 69) meet neither a running
# installation nor another test, so such tests run side by side.
#   own_netns.sh <program> [arguments]
# Where no namespace can be made (not root), the program runs as it is; the
# build then marks those tests RUN_SERIAL instead (cmake/domora.cmake).
if [ -z "${DOMORA_TEST_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env DOMORA_TEST_NETNS=1 sh -c 'ip link set lo up && exec "$@"' own_netns "$@"
fi
exec "$@"
