#!/usr/bin/env bash
# Runs a test program inside a new network namespace with only its loopback interface, so that
# nothing it sends can leave the machine. Exits 77 (skipped) when no namespace can be made.
set -u
if ! unshare -n true 2>/dev/null; then
  echo "run-isolated: cannot create a network namespace here; skipped"
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up 2>/dev/null; exec "$@"' run-isolated "$@"
