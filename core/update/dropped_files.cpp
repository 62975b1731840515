/*
 * Finds, and in one mode deletes, files under the client folder that match the managed patterns
 * but are absent from the file list. It also warns the packer about patterns broad enough to catch
 * files that players change. A single recursive walker serves both RemoveDroppedFiles and
 * FindDroppedFiles: with a reporter it deletes each candidate and logs the outcome, and without
 * one it only collects relative paths. The walk skips reparse points, device entries, anything
 * inside the cache, the executable and the settings file, and it compares lowercased paths against
 * a listed set built once per call.
 */
#include "core/update/dropped_files.h"

#include <windows.h>

#include <algorithm>
#include <unordered_set>

#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/patterns.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/folder_list.h"
#include "core/platform/safe_paths.h"

namespace kestrune {

namespace {

constexpr std::size_t kWarningExamples = 3;

// The pattern as matching sees it: forward slashes, trimmed.
std::string normalised(std::string_view pattern) {
  return ForwardSlashes(TrimSpace(pattern));
}

// Any of these characters makes the pattern a glob rather than a plain folder path.
bool hasGlob(std::string_view p) {
  return p.find_first_of("*?[") != std::string_view::npos;
}

// The listed paths as the walk compares them.
std::unordered_set<std::string> listedOf(const std::vector<Entry>& entries) {
  // Entry paths are lowercased here and compared with LowerPath(rel) in the walk, so a file whose
  // name differs from its entry only in case counts as listed.
  std::unordered_set<std::string> listed;
  listed.reserve(entries.size());
  for (const auto& e : entries)
    listed.insert(LowerPath(ForwardSlashes(e.Path)));
  return listed;
}

// Holds references to the caller's token, scope and listed set, so it lives only within the call
// that builds it. A non-null `found` selects collect-only mode; otherwise `reporter` must be set.
// `removed` counts successful deletions only.
struct walker {
  const CancelToken& token;
  const DroppedFilesScope& scope;
  const std::unordered_set<std::string>& listed;
  Reporter* reporter;  // none: nothing is removed, `found` collects
  std::vector<std::string>* found = nullptr;
  std::int64_t removed = 0;

  void removeOne(const std::string& rel) {
    if (found) {
      found->push_back(rel);
      return;
    }
    // Failures are logged, not returned, so one locked file leaves the rest of the walk running.
    auto fail = [&](const Error& why) {
      reporter->Log(Format(kDroppedKeptFormat, rel));
      reporter->LogDetail(rel + ": " + why.message());
    };
    // Checked again just before: a link that appeared on the way since the
    // folder was listed stops the removal.
    auto joined = SecureJoinBelow(scope.client, rel);
    if (!joined)
      return fail(joined.error());
    auto attrs = AttributesNoFollow(*joined);
    if (!attrs)
      return fail(attrs.error());
    // A path that became a folder, link or device since the listing is skipped silently: it is
    // neither counted nor logged.
    if (*attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
      return;
    // Windows refuses to delete a read-only file, so the flag is cleared first. The result of
    // clearing it is not checked; a failure surfaces as the RemoveFile error.
    if (*attrs & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(Win32Path(*joined).c_str(), *attrs & ~FILE_ATTRIBUTE_READONLY);
    if (auto ok = RemoveFile(*joined); !ok)
      return fail(ok.error());
    ++removed;
    reporter->Log(Format(kDroppedRemovedFormat, rel));
  }

  // The walk is depth first, and the token is checked once per folder; a cancellation at any depth
  // propagates up and ends the whole walk. A folder that cannot be listed is logged (in remove
  // mode) and otherwise skipped without failing.
  Status walk(const std::filesystem::path& dir, const std::string& prefix) {
    if (auto s = token.Check(); !s)
      return s;
    auto listing = ListFolder(dir);
    if (!listing) {
      if (reporter)
        reporter->LogDetail(listing.error().message());
      return {};
    }
    for (const auto& it : *listing) {
      // Links and junctions (a Unix symbolic link under Wine shows as one)
      // are never entered nor removed.
      if (it.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        continue;
      std::string name = Narrow(it.name);
      // `rel` always uses '/', the form the patterns and the listed set expect, and entries at the
      // root have no leading slash.
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      std::filesystem::path full = dir / it.name;
      // The cache may lie inside the client folder. This test runs before the folder test, so
      // nothing under the cache is descended into or removed.
      if (Inside(scope.cache, full))
        continue;
      if (it.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (auto s = walk(full, rel); !s)
          return s;
        continue;
      }
      // Folders are entered whether or not a pattern names them; the pattern and listed tests
      // apply to files only.
      if (listed.contains(LowerPath(rel)) || !DroppedCandidate(scope, rel))
        continue;
      // The executable and the settings file are compared by full path, ignoring case, and only
      // when the scope names them.
      if ((!scope.executable.empty() && SamePathIgnoringCase(full, scope.executable)) ||
          (!scope.settingsFile.empty() && SamePathIgnoringCase(full, scope.settingsFile))) {
        continue;
      }
      removeOne(rel);
    }
    return {};
  }
};

}  // namespace

bool DroppedCandidate(const DroppedFilesScope& scope, std::string_view rel) {
  // The managed patterns must match, and either a service file or a keep_existing_files pattern
  // vetoes the path.
  return MatchPatterns(rel, scope.managed) && !protectedPath(rel) &&
         !MatchPatterns(rel, scope.optional);
}

Result<std::int64_t> RemoveDroppedFiles(const CancelToken& token,
                                        const DroppedFilesScope& scope,
                                        const std::vector<Entry>& entries,
                                        Reporter& reporter) {
  // With no managed patterns nothing can be a candidate, so the walk is skipped and zero is
  // returned.
  if (scope.managed.empty())
    return std::int64_t{0};
  const auto listed = listedOf(entries);
  walker w{token, scope, listed, &reporter};
  if (auto ok = w.walk(scope.client, ""); !ok)
    return Fail(ok.error());
  // The count line is written only when something was removed.
  if (w.removed > 0)
    reporter.Log(Format(kDroppedCountFormat, w.removed));
  return w.removed;
}

Result<std::vector<std::string>> FindDroppedFiles(const CancelToken& token,
                                                  const DroppedFilesScope& scope,
                                                  const std::vector<Entry>& entries) {
  std::vector<std::string> found;
  if (scope.managed.empty())
    return found;
  const auto listed = listedOf(entries);
  walker w{token, scope, listed, nullptr, &found};
  if (auto ok = w.walk(scope.client, ""); !ok)
    return Fail(ok.error());
  return found;
}

std::vector<std::string> ManagedPathWarnings(const std::vector<std::string>& managed,
                                             const std::vector<std::string>& optional,
                                             const std::vector<std::string>& ignoreExtensions,
                                             const std::vector<std::string>& leftOut) {
  std::vector<std::string> warnings;
  for (const auto& raw : managed) {
    // Patterns are trimmed and slash-normalised before use, and the warning quotes that form;
    // blank entries produce no warning.
    const std::string m = normalised(raw);
    if (m.empty())
      continue;
    // Each pattern is tested alone, so a warning names the one pattern that covers its examples.
    const std::vector<std::string> one{m};
    std::vector<std::string> examples;
    auto covers = [&](const std::string& path) {
      return MatchPatterns(path, one) && !protectedPath(path) && !MatchPatterns(path, optional);
    };
    for (const auto& rel : leftOut) {
      if (examples.size() >= kWarningExamples)
        break;
      // A folder the packer did not enter: covered when the pattern takes
      // what lies below it.
      if (covers(rel.ends_with('/') ? rel + "*" : rel))
        examples.push_back(rel);
    }
    // A file with an ignored extension that a player may have anywhere in a
    // managed folder, or that a name pattern selects.
    std::string base = m.ends_with("/**") ? m.substr(0, m.size() - 3) : m;
    const bool folder = !hasGlob(base);
    const bool namePattern = !folder && m.find('/') == std::string::npos;
    for (const auto& ext : ignoreExtensions) {
      if (examples.size() >= kWarningExamples || (!folder && !namePattern))
        break;
      std::string e = LowerPath(TrimSpace(ext));
      if (!e.empty() && e.front() == '.')
        e.erase(0, 1);
      if (e.empty())
        continue;
      std::string name = "player." + e;
      std::string sample = folder ? base + "/" + name : name;
      std::string shown = folder ? base + "/*." + e : "*." + e;
      // The shown form is deduplicated, because two spellings of one extension give the same
      // example.
      if (covers(sample) && std::find(examples.begin(), examples.end(), shown) == examples.end())
        examples.push_back(shown);
    }
    if (examples.empty())
      continue;
    std::string list;
    for (const auto& x : examples)
      list += (list.empty() ? "" : ", ") + x;
    warnings.push_back(
        Format("Внимание: %s=%s удалит у игроков файлы, которых нет в патче и которые игроки часто "
               "меняют (%s). Сузьте шаблон или добавьте эти файлы в keep_existing_files.",
               kManagedPathsKey, m, list));
  }
  return warnings;
}

}  // namespace kestrune
