# Sourced by the shell checks that update a player folder from a loopback
# server: the fault server, or the one named in $served_by when the caller
# sets it before sourcing (e.g. nginx). The caller passes the CLI's path. It
# sets cli, bin, here (tests/), work and state, a clean-up that kills $updater when a check set
# it and stops the server, and fail, plus:
#   serve_client             packs $work/client and serves it as /t1/patch
#                            (sets www, the test's folder, and port)
#   write_player_sets LINE…  $work/player/sets.cfg for that patch, then LINEs
cli=$1
bin=$(dirname "$cli")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
state="$work/servers"
server=${served_by:-patch-http}
cleanup() {
  [ -n "${updater:-}" ] && kill -9 "$updater" 2>/dev/null || true
  bash "$here/servers/run.sh" stop "$server" "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

serve_client() {
  www="$state/www/t1"
  mkdir -p "$www"
  wine "$bin/kestrune-test-helper.exe" pack "$work/client" "$www/patch" 0 >/dev/null
  bash "$here/servers/run.sh" start "$server" "$state"
  port=$(cat "$state/$server.port")
}

write_player_sets() {
  mkdir -p "$work/player"
  {
    echo "manifest_url=http://127.0.0.1:$port/t1/patch/link.csv"
    echo "archive_url=http://127.0.0.1:$port/t1/patch/client"
    echo "client_directory=game"
    printf '%s\n' "$@"
  } >"$work/player/sets.cfg"
}
