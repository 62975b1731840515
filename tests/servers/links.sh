#!/usr/bin/env bash
# Not a server: directory symbolic links made on the Unix side, which Wine
# shows as reparse points. Windows tests use them where Wine cannot create
# links itself (CreateSymbolicLinkW is a stub there).
#
#   STATE/links/link    a link to STATE/links/real, made at start
#   STATE/links/make-N  a request from a test: a watcher then makes the link
#                       STATE/links/N (to real) while the test runs, so a
#                       test can see a link appear in the middle of its work;
#                       a request that holds a relative path ("a/b/c") makes
#                       the link there instead, inside a test's own folder
set -euo pipefail
action=$1 state=$2
links="$state/links"
case "$action" in
  start)
    mkdir -p "$links/real"
    ln -sfn "$links/real" "$links/link"
    # The watcher stops by itself after an hour (a whole suite under load runs
    # the link tests well after this start), or at the fixture's stop.
    nohup timeout 3600 bash -c '
      links=$1
      while sleep 0.1; do
        for req in "$links"/make-*; do
          [ -e "$req" ] || continue
          name=${req##*/make-}
          where=$(cat "$req")
          rm -f "$req"
          case "$where" in
            "" ) ln -sfn "$links/real" "$links/$name" ;;
            /* | *..* ) ;;
            * ) ln -sfn "$links/real" "$links/$where" ;;
          esac
        done
      done' _ "$links" >/dev/null 2>&1 &
    echo $! >"$state/links.pid"
    ;;
  stop)
    kill "$(cat "$state/links.pid" 2>/dev/null)" 2>/dev/null || true
    rm -rf "$links" "$state/links.pid"
    ;;
esac
