#!/usr/bin/env bash
# No exception crosses a module boundary, and the standard library's file
# system calls throw unless they are handed an error code: product code
# (everything but the tests) uses only the forms that take one. A call with
# a bad argument (an empty path from a command line) would otherwise end the
# program. This check names each offending call.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
find core ui app diagnostics -name '*.cpp' -o -name '*.h' | sort | xargs perl -0777 -ne '
  my $file = $ARGV;
  my $text = $_;
  # Functions that throw filesystem_error unless the last argument is an
  # std::error_code (by this code base'"'"'s naming: ec, or a name with "error").
  my $calls = qr/absolute|canonical|weakly_canonical|create_directory|create_directories|
                 exists|is_directory|is_regular_file|is_symlink|is_empty|remove|remove_all|
                 rename|file_size|last_write_time|status|symlink_status|current_path|
                 temp_directory_path|copy|copy_file|equivalent|space|resize_file|
                 permissions|read_symlink|hard_link_count|relative|proximate|
                 directory_iterator|recursive_directory_iterator/x;
  while ($text =~ /std::filesystem::($calls)\b\s*(?:\w+\s*)?(\((?:[^()]++|(?2))*\))/g) {
    my ($name, $args) = ($1, $2);
    my $line = 1 + (() = substr($text, 0, $-[0]) =~ /\n/g);
    next if $args =~ /\b(?:ec|\w*_ec|\w*[Ee]rror\w*)\s*\)\s*$/s;
    print "$file:$line: std::filesystem::$name without an error code\n";
    $bad = 1;
  }
  # A range-for over a directory iterator advances with the throwing ++.
  while ($text =~ /for\s*\([^;{]*:\s*std::filesystem::(?:recursive_)?directory_iterator/g) {
    my $line = 1 + (() = substr($text, 0, $-[0]) =~ /\n/g);
    print "$file:$line: range-for over a directory iterator (its ++ throws)\n";
    $bad = 1;
  }
  # The directory_entry queries without an error code throw as well.
  while ($text =~ /(?:\.|->)(is_directory|is_regular_file|exists|file_size|last_write_time|
                              symlink_status|is_symlink)\(\)/gx) {
    my $name = $1;
    my $line = 1 + (() = substr($text, 0, $-[0]) =~ /\n/g);
    print "$file:$line: $name() without an error code\n";
    $bad = 1;
  }
  END {
    exit 1 if $bad;
    print "every file system call in product code takes an error code\n";
  }'
