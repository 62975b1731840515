#!/usr/bin/env bash
# kestrune-cli as scripts use it: the help forms print on stdout and exit 0,
# bad arguments are named and exit 2, verify exits 1 when files need an
# update and says per file whether it is missing or changed, and a folder
# that does not exist is reported instead of created.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

mkdir -p "$work/client/system"
printf 'one' >"$work/client/system/a.txt"
printf 'two' >"$work/client/system/b.txt"
serve_client
write_player_sets
cfg="$work/player/sets.cfg"
cache="$work/cache"
wine "$cli" update --settings "$cfg" --cache "$cache" >"$work/update.out" 2>&1 \
  || { cat "$work/update.out"; echo "FAIL: the first update"; exit 1; }
grep -q "Создана папка клиента: .*game" "$work/update.out" \
  || { cat "$work/update.out"; echo "FAIL: the update did not say it created the client folder"; exit 1; }

fails=0
# check NAME RC STREAM TEXT ARGS...: runs the program, compares the exit code
# and looks for TEXT (a fixed string) in stdout ("out") or stderr ("err").
check() {
  local name=$1 want_rc=$2 stream=$3 text=$4
  shift 4
  local rc=0
  wine "$cli" "$@" >"$work/out" 2>"$work/err" || rc=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  tr -d '\r' <"$work/err" >"$work/err.txt"
  if [ "$rc" != "$want_rc" ] || ! grep -qF -- "$text" "$work/$stream.txt"; then
    echo "FAIL: $name: exit $rc (want $want_rc), $stream lacks: $text"
    sed 's/^/  out: /' "$work/out.txt"
    sed 's/^/  err: /' "$work/err.txt"
    fails=$((fails + 1))
  fi
}

# The table: name | exit code | stream | expected text | arguments.
while IFS='|' read -r name rc stream text args; do
  [ -z "$name" ] && continue
  eval "set -- $args"
  check "$name" "$rc" "$stream" "$text" "$@"
done <<TABLE
--help|0|out|Player:|--help
-h|0|out|Administrator:|-h
/?|0|out|Diagnostics:|/?
help lists summaries|0|out|brings the game folder up to date|help
help COMMAND|0|out|usage: kestrune-cli update --settings|help update
COMMAND --help|0|out|usage: kestrune-cli verify --settings|verify --help
--version|0|out|kestrune-cli 1.|--version
unknown command|2|err|неизвестная команда frobnicate|frobnicate
help of an unknown command|2|err|неизвестная команда frobnicate|help frobnicate
unknown option named|2|err|неизвестный параметр --frobnicate|update --settings "$cfg" --frobnicate
misspelt option named|2|err|неизвестный параметр --setings|verify --setings "$cfg"
bad speed limit|2|err|неверная скорость: 8X (например 500K или 8M)|update --settings "$cfg" --limit-rate 8X
speed limit only for update|2|err|неизвестный параметр --limit-rate|verify --settings "$cfg" --limit-rate 1M
option without value|2|err|после --cache нужно значение|verify --settings "$cfg" --cache
unknown language|2|err|неизвестный язык xx|translate xx Готово
known language|0|out|Done|translate en Готово
up to date, --name=value|0|out|0 of 2 need an update|verify --settings="$cfg" --cache="$cache"
missing base folder|1|err|папка не найдена: |verify --settings "$cfg" --base "$work/no-such-folder"
mistyped base not created|1|err|папка не найдена: |update --settings "$cfg" --base "$work/no/such/base"
TABLE
[ ! -e "$work/no/such/base" ] && [ ! -e "$work/no-such-folder" ] \
  || { echo "FAIL: a missing --base folder was created"; fails=$((fails + 1)); }

# Files that need an update: exit 1, and each one said missing or changed.
printf 'changed' >"$work/player/game/system/a.txt"
rm "$work/player/game/system/b.txt"
while IFS='|' read -r name rc stream text args; do
  eval "set -- $args"
  check "$name" "$rc" "$stream" "$text" "$@"
done <<TABLE
verify finds a changed file|1|out|changed: system/a.txt|verify --settings "$cfg" --cache "$cache" --full
verify finds a missing file|1|out|missing: system/b.txt|verify --settings "$cfg" --cache "$cache"
verify counts them|1|out|2 of 2 need an update|verify --settings "$cfg" --cache "$cache"
TABLE
[ $fails = 0 ] && echo "help forms, argument errors and verify exit codes behave as scripts expect"
exit $((fails > 0))
