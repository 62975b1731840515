// The controls of the player pages, as plain data: id, class, caption, kind
// and logical rectangle. The Win32 layer creates exactly these; the state
// machine and the tests read the same list.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/settings.h"

namespace kestrune::ui {

// kLabel is a text painted on the page background (id 0), not a window.
// kListBox is the administrator's list (file list, targets, server folders).
// An edit box's kind says "multiline" or "password" where it is one.
enum class ControlClass { kButton, kEdit, kLogBox, kLanguage, kLabel, kListBox };

struct ControlSpec {
  int id = 0;
  ControlClass cls = ControlClass::kButton;
  std::string caption;  // already as the player reads it; an edit box's text
  std::string kind;     // button kind: "play", "update", "danger", "link", ...
  int x = 0, y = 0, w = 0, h = 0;
  bool checked = false;  // check buttons
  std::string tooltip;   // already translated; glyph-only buttons carry one
  bool operator==(const ControlSpec&) const = default;
};

// The language list of the selector, in its fixed order.
struct LanguageChoice {
  const char* code;
  const char* caption;
};
inline constexpr LanguageChoice kLanguageChoices[] = {
    {"ru", "RU · Русский"}, {"en", "EN · English"},   {"uk", "UK · Українська"},
    {"es", "ES · Español"}, {"pt", "PT · Português"}, {"el", "EL · Ελληνικά"},
};
// The index of `code` in the list, or -1.
int LanguageIndex(std::string_view code);

// The options page's field captions; a number message names its field.
inline constexpr const char* kClientFolderLabel = "Папка игрового клиента";
inline constexpr const char* kDownloadThreadsLabel = "Одновременные загрузки (1–32)";
inline constexpr const char* kCheckThreadsLabel = "Потоки проверки (1–32)";
inline constexpr const char* kDownloadLimitLabel = "Предел скорости, МиБ/с (0 — нет)";
// The captions of the button beside Stop while an update runs or is paused;
// "Пауза" is also the progress panel's heading while it is paused.
inline constexpr const char* kPauseCaption = "Пауза";
inline constexpr const char* kResumeCaption = "Продолжить";
// The options page's closing remark: it stays at every window size.
inline constexpr const char* kOptionsRemark =
    "Адреса обновлений и оформление устанавливает администрация сервера.";

// The player's pages.
inline constexpr int kMainPage = 0;
inline constexpr int kOptionsPage = 1;

// What the player typed into the options page's edit boxes and ticked on its
// check buttons, by control id: the page shows it instead of the settings
// when it is rebuilt before "Сохранить" or "Назад".
struct OptionsDraft {
  std::map<int, std::string> texts;
  std::map<int, bool> checks;
  bool operator==(const OptionsDraft&) const = default;
};

// The game folder as the options page shows it: the folder itself, not the
// setting's text ("." stands for the launcher's own folder).
std::string ShownClientFolder(const Settings& s);

// The button beside Stop on the main page: the full check, or while an
// update runs or is paused, Pause or Resume.
enum class PauseButton { kNone, kPause, kResume };

struct PageInput {
  const Settings* settings = nullptr;
  bool configLoaded = false;
  int page = 0;
  int width = 0;  // client size in logical pixels
  int height = 0;
  // Translates a source caption into the player's language.
  std::function<std::string(std::string_view)> translate;
  // Width in logical pixels of a link caption in the link button font.
  std::function<double(std::string_view)> measureLink;
  // The options page's values as typed, when the player has typed.
  const OptionsDraft* draft = nullptr;
  PauseButton pause = PauseButton::kNone;
};

// Builds a page's control list in creation order, for the player's pages and
// the console's alike. Captions and labels pass through `translate` when one
// is given (the player's pages); `literal` buttons never do.
class PageBuilder {
 public:
  using Translate = std::function<std::string(std::string_view)>;
  explicit PageBuilder(Translate translate = {}) : translate_(std::move(translate)) {}

  void button(int id, std::string_view caption, std::string kind, int x, int y, int w, int h);
  // A button whose caption is shown as given (a link's own label).
  void literal(int id, std::string caption, std::string kind, int x, int y, int w, int h);
  void check(int id, std::string_view caption, bool on, int x, int y, int w, int h);
  void label(std::string_view text, int x, int y, int w, int h);
  // `kind`: "", "multiline" or "password".
  void edit(int id, std::string text, std::string kind, int x, int y, int w, int h);
  // A label and a one-line edit box under it.
  void field(int id,
             std::string_view caption,
             std::string text,
             int x,
             int y,
             int w,
             std::string kind = "");
  // A label and a multi-line box holding one element per line.
  void listField(int id,
                 std::string_view caption,
                 const std::vector<std::string>& lines,
                 int x,
                 int y,
                 int w);
  void list(int id, int x, int y, int w, int h);
  void logBox(int x, int y, int w, int h);
  // The language selector; the combo box's height includes its drop-down list.
  void language(int x, int y, int w);
  // The control added last (to give it a tooltip).
  ControlSpec& last() { return out_.back(); }
  std::vector<ControlSpec> take() { return std::move(out_); }

 private:
  void
  add(int id, ControlClass cls, std::string caption, std::string kind, int x, int y, int w, int h);
  std::string shown(std::string_view caption) const;

  Translate translate_;
  std::vector<ControlSpec> out_;
};

// The controls of the current player page, the window actions included, and
// its labels (class kLabel), in creation order.
std::vector<ControlSpec> PlayerPage(const PageInput& in);

// A logical rectangle in device pixels: each edge scaled and rounded apart.
struct DeviceRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DeviceRect&) const = default;
};
DeviceRect ToDevice(int x, int y, int w, int h, double scale);

}  // namespace kestrune::ui
