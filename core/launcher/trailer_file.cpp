// The file side of the launcher trailer: a launcher reads its own
// executable at start, and the builder reads the template and the icon and
// writes the player launcher.
#include <windows.h>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/launcher/icon.h"
#include "core/launcher/trailer.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/pe_file.h"
#include "core/settings/settings.h"
#include "core/settings/urls.h"

namespace kestrune {

namespace {

// The build writes to the output path, so an output equal to the template would overwrite the
// template.
constexpr const char* kSameOutputText =
    "выберите отдельный выходной Launcher.exe, чтобы сохранить шаблон";
constexpr const char* kIconIsOutputText = "готовый EXE не должен заменять исходную картинку PNG";
constexpr const char* kTemplateTooLargeText = "шаблон превышает 64 МБ";

// Paths are compared only after lexical normalisation, ordinally and without regard to case. Links
// and other aliases are not resolved, so two different spellings of one file can still compare
// unequal.
bool samePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::wstring x = a.lexically_normal().wstring(), y = b.lexically_normal().wstring();
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// The end is computed first so that a signed launcher's certificate table, and the padding before
// it, is skipped. readLauncherTrailer then sees only the bytes up to where the trailer ends.
Result<LauncherBootstrap> ReadLauncherBootstrap(const std::filesystem::path& path) {
  auto in = FileReaderAt::Open(path);
  if (!in)
    return Fail(in.error());
  auto end = launcherTrailerEnd(*in);
  if (!end)
    return Fail(end.error());
  auto trailer = readLauncherTrailer(*in, *end);
  if (!trailer)
    return Fail(trailer.error());
  // The standard build carries no built-in default settings address.
  if (trailer->urls.empty())
    return Failf(kTemplateBootstrapText);
  auto urls = normalizeBootstrapURLs(trailer->urls);
  if (!urls)
    return Fail(urls.error());
  return LauncherBootstrap{std::move(*urls), trailer->httpFallback, std::move(trailer->keys)};
}

// Steps run in order of cost: first the addresses, then the paths and the icon, and only then the
// template read. A bad argument therefore fails before the large file is loaded.
Result<std::string> buildLauncherImage(const std::filesystem::path& templatePath,
                                       const std::filesystem::path& outputPath,
                                       const std::vector<std::string>& urls,
                                       bool httpFallback,
                                       std::string_view version,
                                       std::string_view iconPNG,
                                       const std::vector<PublicKey>& keys) {
  auto list = normalizeBootstrapURLs(urls);
  if (!list)
    return Fail(list.error());
  auto tmpl = AbsolutePath(templatePath);
  if (!tmpl)
    return Fail(tmpl.error());
  auto out = AbsolutePath(outputPath);
  if (!out)
    return Fail(out.error());
  // Both paths are absolute here, so relative and absolute spellings of the same file compare
  // equal.
  if (samePathIgnoringCase(*tmpl, *out))
    return Failf(kSameOutputText);

  std::string ico;
  // A blank or all-space icon argument leaves `ico` empty, which keeps the template's own icon.
  if (std::string icon = TrimSpace(iconPNG); !icon.empty()) {
    auto iconPath = AbsolutePath(PathFromText(icon));
    if (!iconPath)
      return Fail(iconPath.error());
    if (samePathIgnoringCase(*iconPath, *out))
      return Failf(kIconIsOutputText);
    auto made = LauncherIconFromPNG(*iconPath);
    if (!made)
      return Fail(made.error());
    ico = std::move(*made);
  }

  // The stat check rejects an oversized template without reading it. The cap passed to
  // ReadFileBytes still catches a file that grew after the stat, and reports it with the same
  // message.
  auto st = StatFollow(*tmpl);
  if (!st)
    return Fail(st.error());
  if (st->size > kMaxTemplateBytes)
    return Failf(kTemplateTooLargeText);
  auto read = ReadFileBytes(*tmpl, kMaxTemplateBytes);
  if (!read) {
    if (read.error().Is(Errc::kTooLarge))
      return Failf(kTemplateTooLargeText);
    return Fail(read.error());
  }
  // The normalised list is passed on; the key count and the template checks happen inside
  // launcherImageWithSettings.
  return launcherImageWithSettings(std::move(*read), *list, httpFallback, version, ico, keys);
}

Status PrepareLauncherWithSettingsURLs(const std::filesystem::path& templatePath,
                                       const std::filesystem::path& outputPath,
                                       const std::vector<std::string>& urls,
                                       bool httpFallback,
                                       std::string_view version,
                                       std::string_view iconPNG,
                                       const std::vector<PublicKey>& keys) {
  auto image =
      buildLauncherImage(templatePath, outputPath, urls, httpFallback, version, iconPNG, keys);
  if (!image)
    return Fail(image.error());
  // The output is written only after the whole image has been built, so any earlier failure writes
  // nothing.
  return atomicWrite(outputPath, *image, kModeExecutable, AtomicReplace);
}

}  // namespace kestrune
