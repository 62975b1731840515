#!/usr/bin/env bash
# servers: ftp sftp
# kestrune-cli as a release script reads it: test-target and list-remote put
# their result alone on stdout (the connection's log goes to stderr), every
# command names an unknown option, and config save refuses a target value
# that a connection would refuse, taking a host key fingerprint pasted as
# ssh-keygen -lf prints it.
set -euo pipefail
cli=$1
state=${KESTRUNE_TEST_SERVERS:?}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -s "$state/ftp.port" ] && [ -s "$state/sftp.port" ] || fail "the test servers are not running"

fails=0
# runs ARGS...: the program with stdout and stderr in separate files
# ($work/out.txt, $work/err.txt, CR dropped) and its exit code in $rc.
runs() {
  rc=0
  wine "$cli" "$@" >"$work/out" 2>"$work/err" || rc=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  tr -d '\r' <"$work/err" >"$work/err.txt"
}
bad() {
  echo "FAIL: $*"
  sed 's/^/  out: /' "$work/out.txt"
  sed 's/^/  err: /' "$work/err.txt"
  fails=$((fails + 1))
}

tag=$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')
sftp_dir="$state/sftp-root/scripted-$tag"
mkdir -p "$state/ftp-root/pub/scripted-$tag/b" "$state/ftp-root/pub/scripted-$tag/A" \
  "$sftp_dir/b" "$sftp_dir/A"
: >"$state/ftp-root/pub/scripted-$tag/file.txt"
: >"$sftp_dir/file.txt"
admin="$work/admin.cfg"
pasted=$(ssh-keygen -lf "$state/sftp-host-key.pub")
runs config template "$admin"
[ $rc = 0 ] || bad "config template"
runs config save "$admin" \
  ftp.1.name=ftp ftp.1.enabled=true ftp.1.protocol=ftp ftp.1.host=127.0.0.1 \
  "ftp.1.port=$(cat "$state/ftp.port")" ftp.1.user=kestrune \
  ftp.1.password_environment_variable=KESTRUNE_TEST_FTP_PASSWORD \
  ftp.2.name=sftp ftp.2.enabled=true ftp.2.protocol=sftp ftp.2.host=127.0.0.1 \
  "ftp.2.port=$(cat "$state/sftp.port")" "ftp.2.user=$(cat "$state/publish-user.name")" \
  ftp.2.password_environment_variable=KESTRUNE_TEST_SFTP_PASSWORD \
  "ftp.2.host_key_sha256=$pasted"
[ $rc = 0 ] || bad "config save with a pasted ssh-keygen -lf line ($pasted)"
grep -qxF "ftp.2.host_key_sha256 = $(cat "$state/sftp.hostkey")" "$admin" \
  || grep -qF "$(cat "$state/sftp.hostkey")" "$admin" \
  || bad "the pasted fingerprint was not stored as its SHA256: part"
grep -F "host_key_sha256" "$admin" | grep -qF "(ED25519)" && bad "the pasted line was stored whole"
export KESTRUNE_TEST_FTP_PASSWORD=$(cat "$state/ftp.password")
export KESTRUNE_TEST_SFTP_PASSWORD=$(cat "$state/publish-user.password")

# Only the result on stdout, for both protocols.
for n in 1 2; do
  runs test-target "$admin" $n
  [ $rc = 0 ] && [ "$(cat "$work/out.txt")" = "ok" ] || bad "test-target $n: stdout is not just ok"
done
runs list-remote "$admin" 1 "pub/scripted-$tag"
[ $rc = 0 ] && [ "$(cat "$work/out.txt")" = "$(printf 'A/\nb/')" ] \
  || bad "list-remote over FTP: stdout is not just the folders"
runs list-remote "$admin" 2 "$sftp_dir"
[ $rc = 0 ] && [ "$(cat "$work/out.txt")" = "$(printf 'A/\nb/')" ] \
  || bad "list-remote over SFTP: stdout is not just the folders"
# A failure: nothing on stdout, the reason on stderr, once.
KESTRUNE_TEST_FTP_PASSWORD=wrong runs test-target "$admin" 1
[ $rc = 1 ] && [ ! -s "$work/out.txt" ] && [ -s "$work/err.txt" ] \
  || bad "a refused login: exit $rc, or something on stdout"

# config save refuses what a connection would refuse, and changes nothing.
before=$(cat "$admin")
while IFS='|' read -r name value text; do
  [ -z "$name" ] && continue
  runs config save "$admin" "$value"
  [ $rc != 0 ] && grep -qF -- "$text" "$work/err.txt" || bad "config save $name ($value)"
  [ "$(cat "$admin")" = "$before" ] || { bad "config save $name changed admin.cfg"; before=$(cat "$admin"); }
done <<TABLE
host key without its prefix|ftp.2.host_key_sha256=$(cut -c8- "$state/sftp.hostkey")|ожидается отпечаток SHA256:
host key in lower case|ftp.2.host_key_sha256=sha256:$(cut -c8- "$state/sftp.hostkey")|ожидается отпечаток SHA256:
host key cut short|ftp.2.host_key_sha256=SHA256:abc|ожидается отпечаток SHA256:
a line without a fingerprint|ftp.2.host_key_sha256=256 MD5:aa:bb comment (ED25519)|ожидается отпечаток SHA256:
unknown protocol|ftp.1.protocol=scp|допустимо ftp, ftps или sftp
host with a slash|ftp.1.host=example.com/pub|имя или адрес сервера
TABLE

# Every command names an unknown option (the list comes from help, so a new
# command is covered too).
commands=$(wine "$cli" help | tr -d '\r' | awk '/^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "help lists no commands"
for c in $commands; do
  for option in --frobnicate --frobnicate=1; do
    runs "$c" x y "$option"
    [ $rc = 2 ] && grep -qF -- "неизвестный параметр $option" "$work/err.txt" \
      || bad "$c does not name the unknown option $option (exit $rc)"
  done
done

[ $fails = 0 ] && echo "test-target and list-remote print only their result, unknown options are named, config save checks target values"
exit $((fails > 0))
