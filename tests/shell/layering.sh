#!/usr/bin/env bash
# Each core folder includes only itself and the folders below it, and nothing
# under core/ or diagnostics/ includes the window or the programs. The CMake
# libraries mirror the same order; this check names the offending line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
grep -rnH --include='*.h' --include='*.cpp' '#include "' core diagnostics | awk '
  BEGIN {
    allowed["core/base"] = "base"
    allowed["core/platform"] = "base platform"
    allowed["diagnostics"] = "base platform"
    allowed["core/settings"] = "base platform settings"
    allowed["core/signing"] = "base platform settings signing"
    allowed["core/net"] = "base platform settings signing net"
    allowed["core/update"] = "base platform settings signing net update"
    allowed["core/launcher"] = "base platform settings signing net update launcher"
    allowed["core/patch"] = "base platform settings signing net update patch"
  }
  {
    file = $0; sub(/:.*/, "", file)
    dir = file; sub(/\/[^\/]*$/, "", dir)
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
    if (inc ~ /^(ui|app)\//) { print file " includes the window or a program: " inc; bad = 1; next }
    if (inc ~ /^diagnostics\// && dir != "diagnostics") { print file " includes the diagnostic log: " inc; bad = 1; next }
    if (inc !~ /^core\//) next
    split(inc, parts, "/")
    if (!(dir in allowed)) { print file ": folder has no place in the layering"; bad = 1; next }
    if ((" " allowed[dir] " ") !~ (" " parts[2] " ")) { print file " reaches up: " inc; bad = 1 }
  }
  END { if (bad) exit 1; print "every folder includes only what sits below it" }'
