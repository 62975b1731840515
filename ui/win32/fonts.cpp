/*
 * Creates GDI fonts and caches them by face, device-pixel size and weight, and writes the
 * installed font families to a file. Each handle namedFont returns is owned by the cache's map and
 * stays valid while the cache lives. The list writer enumerates families through a screen DC,
 * filters the reported names with InstalledFontNames and writes FontListText atomically.
 */
#include "ui/win32/fonts.h"

#include <algorithm>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "ui/font_list.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {

HFONT FontCache::namedFont(const std::string& face, double size, int weight, double scale) {
  // The key holds the scaled pixel count, so two requests whose sizes scale to the same number of
  // pixels share one font.
  int pixels = Scaled(size, scale);
  fontKey key{face, pixels, weight};
  if (auto it = fonts_.find(key); it != fonts_.end())
    return it->second.get();
  LOGFONTW lf{};
  lf.lfHeight = -pixels;  // character height, not cell height
  lf.lfWeight = weight;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  std::wstring wide = Widen(face);
  // Copying at most LF_FACESIZE-1 characters keeps the terminating zero left by the
  // zero-initialised LOGFONTW.
  std::size_t n = std::min<std::size_t>(wide.size(), LF_FACESIZE - 1);
  std::copy_n(wide.begin(), n, lf.lfFaceName);
  ScopedFont font(CreateFontIndirectW(&lf));
  if (!font)
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HFONT made = font.get();
  fonts_.emplace(std::move(key), std::move(font));
  return made;
}

namespace {

int CALLBACK collectFont(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM names) {
  // wcsnlen keeps the name within the fixed-size field even without a terminating zero.
  std::wstring_view face(font->lfFaceName, wcsnlen(font->lfFaceName, LF_FACESIZE));
  reinterpret_cast<std::vector<std::string>*>(names)->push_back(Narrow(face));
  return 1;  // the enumeration always continues
}

}  // namespace

Status writeInstalledFontList(const std::filesystem::path& path) {
  std::vector<std::string> reported;
  {
    // The inner braces release the DC before the names are filtered and written.
    ScopedWindowDC dc(nullptr);
    if (!dc.valid())
      return Fail(Error(kFontListNoDCText));
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    // With DEFAULT_CHARSET and an empty face name, every family is enumerated, and a face can be
    // reported once for each character set it has. The raw list goes to InstalledFontNames.
    EnumFontFamiliesExW(dc.get(), &query, collectFont, reinterpret_cast<LPARAM>(&reported), 0);
  }
  std::vector<std::string> names = InstalledFontNames(reported);
  // An empty filtered list fails instead of writing an empty file.
  if (names.empty())
    return Fail(Error(kFontListEmptyText));
  return atomicWrite(path, FontListText(names), kModePublic, AtomicReplace);
}

}  // namespace kestrune::ui
