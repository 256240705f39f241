#!/usr/bin/env bash
# CTest fixture: one cluster per test run, shared by the contract tests through copies of its
# template database.   fixture.sh start|stop DIR [PKI_EXPORT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cluster="$here/../../hosted/cluster.sh"
dir=$2
case $1 in
  start)
    # A run that was killed leaves its cluster behind; it is replaced.
    bash "$cluster" stop "$dir"
    bash "$cluster" start "$dir" >/dev/null
    "$3" "$dir/pki"
    ;;
  stop)
    bash "$cluster" stop "$dir"
    ;;
esac
