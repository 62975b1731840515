#!/usr/bin/env bash
# Starts or stops one loopback test server: runs tests/servers/NAME.sh with
# start|stop and the state folder. Each server picks a free port itself,
# writes it to STATE/NAME.port, runs in the background with its own time
# limit (so it stops by itself) and stops cleanly on "stop".
set -euo pipefail
action=$1 name=$2 state=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$state"
exec bash "$here/$name.sh" "$action" "$state"
