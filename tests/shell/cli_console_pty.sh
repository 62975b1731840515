#!/usr/bin/env bash
# kestrune-cli as a console user sees it: run in a pseudo-terminal under
# Wine (script from util-linux), an update shows readable Cyrillic, its
# progress line with a percentage, a retry with its reason and the silent
# mirror's address, and the summary,
# and no escape sequence that the console printed as text; a failing run
# shows its error once.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/served_update.sh" "$1"

mkdir -p "$work/client/system" "$work/client/Карты"
head -c 8000000 /dev/urandom >"$work/client/system/big.pak"
printf 'small' >"$work/client/Карты/малый.txt"
serve_client
# The big archive falls silent half-way for longer than the time-out: the
# progress line has time to show, and the retry names the silent mirror.
cat >"$www/.faults.json" <<JSON
{"rules": [{"path": "/t1/patch/client/system/big.pak.zip", "mode": "stall",
            "bytes": 3000000, "seconds": 9, "requests": [1]}]}
JSON
write_player_sets timeout_seconds=5
cat >"$work/player/broken.cfg" <<CFG
manifest_url=http://127.0.0.1:$port/t1/nothing/link.csv
archive_url=http://127.0.0.1:$port/t1/nothing/client
client_directory=game
CFG

# Runs the program in a pseudo-terminal and keeps what the terminal received.
in_terminal() {
  local log=$1
  shift
  local cmd="wine"
  for a in "$@"; do cmd+=" $(printf '%q' "$a")"; done
  script -qefc "$cmd" "$log" </dev/null >/dev/null
}

in_terminal "$work/update.tty" "$cli" update --settings "$work/player/sets.cfg" \
  --cache "$work/cache" || { cat "$work/update.tty"; fail "the update failed in a terminal"; }
rc=0
in_terminal "$work/broken.tty" "$cli" update --settings "$work/player/broken.cfg" \
  --cache "$work/cache" || rc=$?
[ "$rc" = 1 ] || { cat "$work/broken.tty"; fail "a failing update exited $rc in a terminal"; }

# What a user reads: the terminal's own control sequences removed, the rest
# must be valid UTF-8 with nothing of an escape sequence left as text.
python3 - "$work/update.tty" "$work/broken.tty" "$port" <<'PY'
import re, sys

def visible(path):
    raw = open(path, "rb").read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        sys.exit(f"FAIL: {path}: not UTF-8 at byte {e.start}: {raw[max(0, e.start - 20):e.start + 20]!r}")
    text = re.sub(r"\x1b\[[0-9;?]*[ -/]*[@-~]", "", text)   # CSI
    text = re.sub(r"\x1b\][^\x07\x1b]*(\x07|\x1b\\)", "", text)  # OSC
    text = re.sub(r"\x1b[()][0-9A-Za-z]|\x1b[=>78]", "", text)
    return text

problems = []
update = visible(sys.argv[1])
# The console breaks a line longer than the terminal's width into rows.
joined = update.replace("\r", "").replace("\n", "")
for want in ["Загрузка и установка 1/2", "%",
             "Повтор 1: system/big.pak: http://127.0.0.1:" + sys.argv[3] +
             "/t1/patch/client: время ожидания истекло",
             "Обновлён: Карты/малый.txt", "Обновлён: system/big.pak", "Установлено файлов: 2"]:
    if want not in joined:
        problems.append(f"the terminal does not show {want!r}")
for text in (update, visible(sys.argv[2])):
    for bad in ["\x1b", "[K", "\u2190[", "\ufffd", "Ð", "Ñ", "Рћ", "Р±"]:
        if bad in text:
            problems.append(f"the terminal shows {bad!r} as text")
broken = visible(sys.argv[2])
count = broken.replace("\r", "").replace("\n", "").count("не удалось получить link.csv")
if count != 1:
    problems.append(f"the error shows {count} times, want once")
if problems:
    print("\n".join("FAIL: " + p for p in problems))
    print("---- update as seen ----")
    print(update)
    print("---- failing update as seen ----")
    print(broken)
    sys.exit(1)
PY
echo "a console shows readable text, progress and each error once"
