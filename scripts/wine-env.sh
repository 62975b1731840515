# Sourced by the scripts that run our Windows programs: a project-private,
# headless Wine prefix, no crash debugger (a crash fails instead of hanging),
# and one persistent wineserver for the whole run so that each program does
# not pay Wine's start-up.
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
build=${KESTRUNE_BUILD_DIR:-$root/build}
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY

wine_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "[wine] creating the test prefix in $WINEPREFIX" >&2
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    wine winecfg /v win10 >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p 2>/dev/null || true  # already running is fine
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  wine cmd /c exit >/dev/null 2>&1 || true
}
