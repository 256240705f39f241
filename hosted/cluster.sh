#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the gateway and its tests.
#   cluster.sh start DIR   make DIR, start the server, load the schema into the template database
#                          "orvel_template", print DIR
#   cluster.sh stop DIR    stop the server and remove DIR
# DIR is an absolute path that must not exist yet, or a plain name, taken under $TMPDIR (else /tmp): the
# socket's path must stay short and a root home is closed to the "postgres" account. The server listens
# on a socket in DIR only (no TCP). When run as root it runs as "postgres", as PostgreSQL requires.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
here=$(cd "$(dirname "$0")" && pwd)
pgbin=${ORVEL_PG_BIN:-/usr/lib/postgresql/15/bin}
base=${TMPDIR:-/tmp}
case $2 in
  /*) dir=$2 ;;
  */* | . | .. | "") echo "cluster.sh: DIR is an absolute path or a plain name" >&2; exit 2 ;;
  *) dir="$base/$2" ;;
esac

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case $action in
  start)
    mkdir -m 0700 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    as_owner "$pgbin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    # Only the socket in DIR, whose folder only the owner may open, reaches the server.
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
      -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=400 -c shared_buffers=128MB" start ||
      { cat "$dir/server.log" >&2; exit 1; }
    psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -U postgres)
    "${psql[@]}" -d postgres -c "CREATE DATABASE orvel_template"
    for f in "$here"/schema/platform/*.sql "$here"/schema/app/*.sql; do
      "${psql[@]}" -d orvel_template -f "$f"
    done
    # The build's block-list, so the page and the server judge names by the same words.
    grep -v '^#' "${ORVEL_NAME_BLOCKLIST:-$here/blocked-words.txt}" | grep -v '^$' |
      "${psql[@]}" -d orvel_template -c "\\copy orvel_private.blocked_words (category, word) FROM STDIN"
    "${psql[@]}" -d postgres -c "ALTER DATABASE orvel_template WITH IS_TEMPLATE true ALLOW_CONNECTIONS false"
    echo "$dir"
    ;;
  stop)
    # Only what start made is removed: a folder holding a cluster.
    [ -f "$dir/data/PG_VERSION" ] || exit 0
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w -s stop || true
    rm -rf "$dir"
    ;;
  *) usage ;;
esac
