#!/usr/bin/env bash
# CTest fixture: one cluster per test run, shared by the contract tests through copies of its
# template database.   fixture.sh start|stop NAME [PKI_EXPORT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cluster="$here/../../hosted/cluster.sh"
name=$2
case $1 in
  start)
    # A run that was killed leaves its cluster behind; it is replaced.
    bash "$cluster" stop "$name"
    dir=$(bash "$cluster" start "$name")
    "$3" "$dir/pki"
    ;;
  stop)
    bash "$cluster" stop "$name"
    ;;
esac
