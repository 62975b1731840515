/*
 * Checks two path rules by table. MatchPatterns takes one path and a list of patterns and answers
 * whether any pattern selects it. protectedPath decides whether a relative path is protected. Each
 * parameterized row goes through a single TEST_P that compares one boolean and prints the inputs
 * on failure. Two plain tests cover the list as a whole and the speed of patterns with many stars.
 */
#include <gtest/gtest.h>

#include "core/base/patterns.h"
#include "core/update/manifest.h"

namespace kestrune {
namespace {

// One row of the match table: `pattern` is tried alone against `path`, and `selected` is the
// answer MatchPatterns must give.
struct PatternCase {
  std::string pattern;
  std::string path;
  bool selected;
};

class MatchPatternsCase : public testing::TestWithParam<PatternCase> {};

TEST_P(MatchPatternsCase, Selects) {
  const auto& c = GetParam();
  // The pattern goes in as a one-element list, so each row tests a single pattern. The streamed
  // text names both strings, so a failing row can be found among the many that share this test
  // name.
  EXPECT_EQ(MatchPatterns(c.path, {c.pattern}), c.selected)
      << "pattern " << c.pattern << " path " << c.path;
}

INSTANTIATE_TEST_SUITE_P(Table,
                         MatchPatternsCase,
                         testing::Values(
                             // A folder with "/**": the folder itself and everything below it.
                             PatternCase{"archive/**", "archive", true},
                             PatternCase{"archive/**", "Archive/x/y.dat", true},
                             PatternCase{"archive/**", "archived/x", false},
                             // Exact names and plain folder names.
                             PatternCase{"system", "system/l2.ini", true},
                             PatternCase{"system/", "system/l2.ini", true},
                             PatternCase{"system/", "system", true},
                             PatternCase{"system", "systems/l2.ini", false},
                             PatternCase{"SYSTEM\\Option.ini", "system/option.ini", true},
                             PatternCase{"system/option.ini", "System\\Option.INI", true},
                             // Globs over the whole path: "*" and "?" never cross a "/".
                             PatternCase{"system/*.ini", "system/a.ini", true},
                             PatternCase{"system/*.ini", "system/x/a.ini", false},
                             PatternCase{"system/?.ini", "system/a.ini", true},
                             PatternCase{"system/?.ini", "system/ab.ini", false},
                             PatternCase{"a?b", "a/b", false},
                             PatternCase{"*", "a/b", true},  // the last component, see below
                             PatternCase{"*/b", "a/b", true},
                             PatternCase{"*/b", "a/c/b", false},
                             PatternCase{"system/*", "system/x/y", false},
                             // A pattern without "/" also matches the last component.
                             PatternCase{"*.ini", "system/option.ini", true},
                             PatternCase{"*.log", "logs/a.log", true},
                             PatternCase{"l2.ini", "system/L2.INI", true},
                             PatternCase{"*.ini", "system/option.init", false},
                             // Character classes, ranges and negation.
                             PatternCase{"[ab].txt", "a.txt", true},
                             PatternCase{"[ab].txt", "c.txt", false},
                             PatternCase{"file[0-9].dat", "data/file7.dat", true},
                             PatternCase{"file[^0-9].dat", "data/file7.dat", false},
                             PatternCase{"file[^0-9].dat", "data/filex.dat", true},
                             // Multi-byte letters are single characters, compared without case.
                             PatternCase{"ДАННЫЕ/*.dat", "данные/карта.DAT", true},
                             PatternCase{"?.txt", "ж.txt", true},
                             PatternCase{"[а-я].txt", "Ж.txt", true},
                             // Malformed globs select nothing.
                             PatternCase{"sys[", "system", false},
                             PatternCase{"[]a].txt", "a.txt", false},
                             PatternCase{"[a-].txt", "a.txt", false},
                             PatternCase{"*[", "x", false},
                             // Surrounding white space is removed; empty patterns select nothing.
                             PatternCase{"  *.ini\t", "a.ini", true},
                             PatternCase{"", "a.ini", false},
                             PatternCase{"   ", "a.ini", false}));

// The empty first entry selects nothing, yet it does not stop the later entries from selecting. An
// empty list selects nothing, so the last path is kept.
TEST(MatchPatterns, AnyPatternOfTheListSelects) {
  std::vector<std::string> patterns = {"", "*.log", "system/user.ini"};
  EXPECT_TRUE(MatchPatterns("system/user.ini", patterns));
  EXPECT_TRUE(MatchPatterns("logs/today.log", patterns));
  EXPECT_FALSE(MatchPatterns("system/l2.exe", patterns));
  EXPECT_FALSE(MatchPatterns("system/l2.exe", {}));
}

// The path is 200 'a' characters and the pattern has fourteen stars. Without the trailing 'b' no
// split can succeed, so a matcher that tries every split would run for an unbounded time.
TEST(MatchPatterns, ManyStarsStayFast) {
  // Backtracking matchers take exponential time on such a pattern.
  std::string path(200, 'a');
  // gtest sets no time limit here. A slow matcher shows up as a run that does not finish, not as a
  // failed expectation.
  EXPECT_FALSE(MatchPatterns(path, {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"}));
  // The added 'b' lets the final star take the remaining 'a's, so the same pattern must now select
  // the path.
  EXPECT_TRUE(MatchPatterns(path + "b", {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"}));
}

// One row of the protection table: `protectedFile` is what protectedPath must return for `path`.
struct ProtectedCase {
  std::string path;
  bool protectedFile;
};

class ProtectedPathCase : public testing::TestWithParam<ProtectedCase> {};

TEST_P(ProtectedPathCase, Decides) {
  EXPECT_EQ(protectedPath(GetParam().path), GetParam().protectedFile) << GetParam().path;
}

// Some names are protected at any depth: ADMIN.CFG, Preferences.cfg, .pack.lock, and components
// starting ".update-" or ".write-". Others are protected only at the top level: fonts.txt, .git,
// and .launcher-cache. Case and backslashes are ignored. A bare ".launcher-cache" is not
// protected, though paths inside it are. Names that only resemble protected ones, such as
// "link.csv.zip" and "my.update-1", are not protected.
INSTANTIATE_TEST_SUITE_P(Table,
                         ProtectedPathCase,
                         testing::Values(ProtectedCase{"Link.csv", true},
                                         ProtectedCase{"sub/ADMIN.CFG", true},
                                         ProtectedCase{".launcher-cache/x", true},
                                         ProtectedCase{"dir/.update-123", true},
                                         ProtectedCase{"dir\\.write-abc", true},
                                         ProtectedCase{"fonts.txt", true},
                                         ProtectedCase{".git/config", true},
                                         ProtectedCase{".GIT\\HEAD", true},
                                         ProtectedCase{"a/b/Preferences.cfg", true},
                                         ProtectedCase{"x/.pack.lock", true},
                                         ProtectedCase{".launcher-update.lock", true},
                                         ProtectedCase{"launcher.template.exe", true},
                                         ProtectedCase{"patchcli.exe", true},
                                         ProtectedCase{"archive.csv", true},
                                         ProtectedCase{"sub/fonts.txt", false},
                                         ProtectedCase{"sub/.git/config", false},
                                         ProtectedCase{"sub/.launcher-cache/x", false},
                                         ProtectedCase{"system/l2.exe", false},
                                         ProtectedCase{"link.csv.zip", false},
                                         ProtectedCase{"my.update-1", false},
                                         ProtectedCase{".launcher-cache", false}));

}  // namespace
}  // namespace kestrune
