#!/usr/bin/env bash
# Not a server: a directory symbolic link made on the Unix side, which Wine
# shows as a reparse point. Windows tests use it where Wine cannot create
# links itself (CreateSymbolicLinkW is a stub there).
set -euo pipefail
action=$1 state=$2
case "$action" in
  start)
    mkdir -p "$state/links/real"
    ln -sfn "$state/links/real" "$state/links/link"
    ;;
  stop)
    rm -rf "$state/links"
    ;;
esac
