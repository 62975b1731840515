# Sourced by the benchmark scripts: wall-clock timing of one command and the
# arithmetic of the figures they print.
seconds() { python3 -c 'import time; print(time.time())'; }
timeit() {  # prints elapsed seconds of a command, its output discarded
  local t0 t1
  t0=$(seconds)
  "$@" >/dev/null 2>&1
  t1=$(seconds)
  python3 -c "print(f'{$t1-$t0:.3f}')"
}
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
best() { python3 -c "import sys; print(f'{min(map(float, sys.argv[1:])):.3f}')" "$@"; }
