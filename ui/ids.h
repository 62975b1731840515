// Control ids, private messages and timers of the launcher window. The same
// id always means the same action, whichever page shows it.
#pragma once

#include <cstdint>

namespace kestrune::ui {

// Player commands.
inline constexpr int kPlay = 200;
inline constexpr int kCheckUpdates = 201;  // "Повторить загрузку" while settings are missing
inline constexpr int kStopPlayer = 202;
inline constexpr int kFullCheck = 203;
inline constexpr int kOptions = 204;
inline constexpr int kLogPage = 205;
inline constexpr int kPause = 206;   // in the full check's place while an update runs
inline constexpr int kResume = 207;  // in the same place while the update is paused
inline constexpr int kLanguage = 213;
// Link buttons (the language selector sits between them).
inline constexpr int kLinkRegistration = 210;
inline constexpr int kLinkCommunity = 211;
inline constexpr int kLinkAccount = 212;
inline constexpr int kLinkTelegram = 214;
inline constexpr int kLinkSupport = 215;
inline constexpr int kLinkDiscordSupport = 216;
inline constexpr int kClientFolder = 300;
inline constexpr int kDownloadThreads = 303;
inline constexpr int kCheckThreads = 304;
inline constexpr int kDownloadLimit = 305;
inline constexpr int kKeepArchives = 306;
inline constexpr int kUseCheckCache = 308;
inline constexpr int kSaveOptions = 310;
inline constexpr int kBrowseFolder = 320;
inline constexpr int kBack = 311;
inline constexpr int kWindowSize = 623;
inline constexpr int kLogBox = 900;

// Administrator commands that the player code must recognise.
inline constexpr int kStopPack = 102;
inline constexpr int kPackDetails = 125;
inline constexpr int kTargetList = 500;
inline constexpr int kStopPublish = 525;
inline constexpr int kRemoteList = 531;
inline constexpr int kPreviewReload = 622;

// Button notifications the command filter lets through.
inline constexpr int kClicked = 0;      // BN_CLICKED
inline constexpr int kSelChange = 1;    // LBN_SELCHANGE
inline constexpr int kDoubleClick = 2;  // LBN_DBLCLK

// Private wake-up messages (WM_APP + 17 .. 20): they carry nothing; the
// message loop runs a deferred pass after each.
enum class Wake : std::uint32_t {
  kLanguage = 0x8011,
  kCommand = 0x8012,
  kLayout = 0x8013,
  kFrame = 0x8014,
  kBackground = 0x8015,  // the background picture's worker has a result
  kShell = 0x8016,       // the shell's worker finished an open
};

inline constexpr unsigned kTickTimer = 1;
inline constexpr unsigned kTickMilliseconds = 200;
inline constexpr unsigned kHoverTimer = 2;

}  // namespace kestrune::ui
