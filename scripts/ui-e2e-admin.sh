# The administrator console end to end; sourced by scripts/ui-e2e.sh
# (scenario "admin", once per scale), which has set up the prefix, the
# screen, the work folder and the driver. At every scale: screenshots of the
# five pages, and a signing key created on the key page, its id named in the
# status line. At 100 % also: a number out of range is refused and admin.cfg
# stays byte-identical; a new publish target is saved with its password only
# in the protected store; Pack writes link.csv; Publish to loopback FTP and
# the server folder page lists the result; the preview opens with its title,
# follows an edited title after its reload button, and its folder goes when
# it closes.
for exe in KestruneAdmin.exe kestrune-cli.exe; do
  [ -f "$bin/$exe" ] || { echo "$bin/$exe is missing: run scripts/build.sh" >&2; exit 1; }
done
fail() {
  echo "FAIL: $*" >&2
  shot 99-failure || true
  exit 1
}
cli() { wine "$bin/kestrune-cli.exe" "$@" | tr -d '\r'; }
console() { KESTRUNE_UI_TITLE="Конструктор" driver "$@"; }
preview() { KESTRUNE_UI_TITLE="Предпросмотр лаунчера" driver "$@"; }
user_dir="$WINEPREFIX/drive_c/users/$(whoami)/AppData"
diag="$user_dir/Local/Torvalemphira/Diagnostics"
previews="$user_dir/Local/Torvalemphira/AdminPreview"
rm -rf "$diag" "$previews" "$user_dir/Roaming/Torvalemphira"
# The status line the console showed last, from its diagnostic log.
last_status() {
  local log
  log=$(ls -t "$diag"/admin-*.log 2>/dev/null | head -n 1)
  [ -n "$log" ] && grep -a "admin.status" "$log" | tail -n 1
}
wait_file() {
  for _ in $(seq 1 "${2:-300}"); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

# ---- the sample client and admin.cfg next to the console ----
admin="$work/admin"
mkdir -p "$admin/client/system" "$admin/client/maps"
cp "$bin/KestruneAdmin.exe" "$admin/KestruneAdmin.exe"
cp "$bin/kestrune-test-helper.exe" "$admin/client/system/L2.exe"
head -c 300000 /dev/urandom >"$admin/client/maps/world.unr"
printf '[Option]\r\nLanguage=ru\r\n' >"$admin/client/system/Option.ini"
cfg="$admin/admin.cfg"
cli config template "$(winpath "$cfg")" >/dev/null
cli config save "$(winpath "$cfg")" title="Kestrune Demo" pack_client_directory=client \
  pack_output_directory=out/client pack_manifest_path=out/link.csv pack_threads=2 \
  compression_level=1 timeout_seconds=15 >/dev/null

echo "== admin: KestruneAdmin.exe at ${dpi} dpi"
(cd "$admin" && wine "$admin/KestruneAdmin.exe") &
launcher_pid=$!
console wait-window 30000 | sed 's/^/   window: /' || fail "the console did not open"
console wait-control 100 30000 >/dev/null || fail "the packer page has no Pack button"
[ -s "$admin/fonts.txt" ] || fail "no fonts.txt next to the console"

if [ "$dpi" = 96 ]; then
  # A number out of range: the message, and admin.cfg untouched.
  before=$(sha256sum <"$cfg")
  console type 116 40 >/dev/null
  console click 103 >/dev/null
  sleep 1
  last_status | grep -q "введите число от 0 до 9" || fail "no range message: $(last_status)"
  [ "$(sha256sum <"$cfg")" = "$before" ] || fail "admin.cfg changed after a refused save"
  echo "   \"40\" as the compression level: $(last_status | sed 's/.*text=//'); admin.cfg unchanged"
  shot 00-range-message
  console type 116 1 >/dev/null
fi

# ---- the five pages ----
console click 10 >/dev/null && sleep 1 && shot 01-packer
console click 11 >/dev/null && sleep 1 && shot 02-files
console click 12 >/dev/null && sleep 1
console wait-control 501 10000 >/dev/null
console click 501 >/dev/null
console wait-control 510 10000 >/dev/null || fail "adding a target shows no target fields"

# A loopback FTP server as the publish target.
bash "$root/tests/servers/run.sh" start ftp "$state"
ftp_port=$(cat "$state/ftp.port")
ftp_password=$(cat "$state/ftp.password")
console type 510 "Loopback FTP" >/dev/null
console type 511 ftp >/dev/null
console type 512 127.0.0.1 >/dev/null
console type 513 "$ftp_port" >/dev/null
console type 514 kestrune >/dev/null
console type 515 "$ftp_password" >/dev/null
console type 518 /client >/dev/null
console type 519 /link.csv >/dev/null
sleep 0.5
shot 03-targets
console click 522 >/dev/null
sleep 1
last_status | grep -q "Настройки сохранены" || fail "the target was not saved: $(last_status)"
grep -q "^ftp.1.host *= *127.0.0.1" "$cfg" || fail "admin.cfg lacks the new target's host"
grep -q "^ftp.1.port *= *$ftp_port" "$cfg" || fail "admin.cfg lacks the new target's port"
grep -qF "$ftp_password" "$cfg" && fail "the password is in admin.cfg"
store=$(ls "$user_dir/Roaming/Torvalemphira"/credentials-*.bin 2>/dev/null | head -n 1)
[ -n "$store" ] || fail "no protected password store"
grep -qaF "$ftp_password" "$store" && fail "the password store holds the password in the clear"
grep -raF "$ftp_password" "$diag" >/dev/null && fail "the password is in the diagnostic log"
echo "   target saved: $(grep -c '^ftp.1.' "$cfg") keys in admin.cfg, password only in $(basename "$store")"

if [ "$dpi" = 96 ]; then
  # ---- Pack ----
  console click 10 >/dev/null
  console wait-control 100 10000 >/dev/null
  console click 100 >/dev/null
  wait_file "$admin/out/link.csv" 600 || fail "Pack wrote no link.csv: $(last_status)"
  console wait-control 100 60000 >/dev/null || fail "packing did not end"
  sleep 1
  shot 04-packed
  echo "   packed: $(($(wc -l <"$admin/out/link.csv") - 1)) rows in out/link.csv"
  # The file list page reads the new link.csv again.
  console click 11 >/dev/null
  console wait-control 402 10000 >/dev/null
  console click 402 >/dev/null
  console wait-control 402 10000 >/dev/null
  sleep 1
  shot 04b-files-packed

  # ---- Publish ----
  console click 12 >/dev/null
  console wait-control 524 10000 >/dev/null
  console click 524 >/dev/null
  wait_file "$state/ftp-root/link.csv" 600 || fail "nothing published: $(last_status)"
  console wait-control 524 60000 >/dev/null || fail "publishing did not end"
  last_status | grep -q "Готово" || fail "publishing failed: $(last_status)"
  cmp -s "$admin/out/link.csv" "$state/ftp-root/link.csv" || fail "the published link.csv differs"
  echo "   published to ftp://127.0.0.1:$ftp_port: $(find "$state/ftp-root" -type f | wc -l) files"
fi

# ---- the server folder page ----
console click 526 >/dev/null
console wait-control 532 10000 >/dev/null || fail "no server folder page"
console wait-control 532 30000 >/dev/null
sleep 1
if [ "$dpi" = 96 ]; then
  # A new admin.cfg names archives by content: they sit in objects/.
  console items 531 | grep -q "objects" || fail "the folder /client does not list objects: $(console items 531)"
  console click 532 >/dev/null
  sleep 0.5
  console wait-control 532 30000 >/dev/null
  sleep 1
  console items 531 | grep -q "client" || fail "the top folder does not list client"
  echo "   server folders of /: $(console items 531 | tr -s ' ' | tr '\n' ' ')"
fi
shot 05-server-folder
console click 535 >/dev/null
console click 14 >/dev/null && sleep 1 && shot 06-launcher
# The signing key page of the launcher tab, at every scale: a key is created
# there (on a worker), the command line sees it in the same protected store,
# and the status line names it.
console click 625 >/dev/null || fail "the launcher page has no signing key button"
console wait-control 627 10000 >/dev/null || fail "no signing key page"
sleep 1
shot 06b-keys
console click 627 >/dev/null || fail "the key page has no Создать ключ button"
key_id=""
for _ in $(seq 60); do
  key_id=$(cli keys show "$(winpath "$cfg")" 2>/dev/null | sed -n 's/^key_id=//p' || true)
  [ -n "$key_id" ] && break
  sleep 1
done
[ -n "$key_id" ] || fail "the console created no signing key"
for _ in $(seq 100); do
  last_status | grep -q "$key_id" && break
  sleep 0.2
done
last_status | grep -q "Ключ подписи создан: $key_id" ||
  fail "the status line does not name the new key $key_id: $(last_status)"
echo "   key created at $dpi dpi: $key_id"
sleep 1
shot 06c-key-created
console click 630 >/dev/null || fail "the key page has no Back button"
sleep 1

if [ "$dpi" = 96 ]; then
  # ---- the preview ----
  console click 620 >/dev/null
  preview wait-window 30000 | sed 's/^/   preview: /' || fail "no preview window"
  title=$(preview wait-window 1000)
  [ "$title" = "Kestrune Demo - Предпросмотр лаунчера" ] || fail "preview title: $title"
  folder=$(ls -d "$previews"/preview-* 2>/dev/null | head -n 1)
  [ -n "$folder" ] || fail "no preview folder in $previews"
  sleep 2
  shot 07-preview
  cli config save "$(winpath "$cfg")" title="Edited Demo" >/dev/null
  preview wait-control 622 30000 >/dev/null || fail "the preview has no reload button"
  preview click 622 >/dev/null
  KESTRUNE_UI_TITLE="Edited Demo - Предпросмотр лаунчера" driver wait-window 30000 >/dev/null ||
    fail "the preview did not take the edited title"
  sleep 1
  shot 08-preview-reloaded
  echo "   preview reloaded: $(KESTRUNE_UI_TITLE="Edited Demo" driver wait-window 1000)"
  KESTRUNE_UI_TITLE="Edited Demo" driver close >/dev/null
  KESTRUNE_UI_TITLE="Edited Demo" driver wait-gone 30000 >/dev/null || fail "the preview stayed open"
  for _ in $(seq 1 100); do [ -e "$folder" ] || break; sleep 0.1; done
  [ -e "$folder" ] && fail "the preview folder $folder was not removed"
  echo "   preview closed; its folder was removed"
fi

console close >/dev/null
console wait-gone 30000 >/dev/null || fail "the console did not close"
wait "$launcher_pid" || true
launcher_pid=""
echo "PASS: admin at $dpi dpi; screenshots in $shots"
