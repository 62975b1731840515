// Progress of the running operation and its bounded log, shared between the
// worker threads that report and the window that paints a snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

// Stage texts (source texts; the window translates them).
namespace stage {
inline constexpr const char* kPreparing = "Подготовка";
inline constexpr const char* kLoadingSettings = "Получение настроек";
inline constexpr const char* kLoadingBackground = "Получение фона";
inline constexpr const char* kConnecting = "Соединение с сервером";
inline constexpr const char* kListingServer = "Чтение папок сервера";
inline constexpr const char* kLauncherUpdate = "Обновление лаунчера";
inline constexpr const char* kSettingsReloaded = "Настройки перезагружены";
inline constexpr const char* kPreviewReload = "Перезагрузка предпросмотра…";
inline constexpr const char* kFetchingList = "Получение списка";
inline constexpr const char* kChecking = "Проверка файлов";
inline constexpr const char* kDownloading = "Загрузка и установка";
inline constexpr const char* kPacking = "Упаковка";
inline constexpr const char* kPublishing = "Публикация";
inline constexpr const char* kDone = "Готово";
inline constexpr const char* kStopped = "Остановлено";
}  // namespace stage

inline constexpr const char* kOperationFinished = "Операция завершена";
inline constexpr std::size_t kMaxLogLines = 300;

struct Progress {
  std::string Stage;
  std::string File;
  std::string Message;
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  std::int64_t Changed = 0;
  std::int64_t Skipped = 0;
  std::int64_t Bytes = 0;
  std::int64_t TotalBytes = 0;
  std::chrono::system_clock::time_point Started{};
  bool Finished = false;
  std::string Error;
};

struct Snapshot {
  Progress progress;
  std::vector<std::string> logs;
};

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Starts a new cycle: fresh progress with `stage` and the current time,
  // and an empty log.
  void Reset(std::string stage);
  // Runs `mutation` on the progress under the lock; it must not call back.
  void Set(const std::function<void(Progress&)>& mutation);
  void Log(std::string_view text);
  void LogDetail(std::string_view text);
  // The progress and the log texts (all, or only the normal lines), taken
  // under one lock so that they agree.
  Snapshot SnapshotWithDetails(bool details) const;
  // Marks the operation finished: "Готово", or "Остановлено" with the error.
  void Finish(const std::optional<Error>& error);

  // Receives every appended line as it is logged (the command line prints
  // them live); called under the reporter's lock, so it must be quick and
  // must not call back.
  using LogSink = std::function<void(const std::string& line, bool detailed)>;
  void SetLogSink(LogSink sink) {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
  }

  // Hook for tests: the local time used for log lines.
  using ClockFn = std::function<std::tm()>;
  void SetClockForTest(ClockFn clock) { clock_ = std::move(clock); }

 private:
  struct logEntry {
    std::string text;
    bool detailed = false;
  };
  void append(std::string_view text, bool detailed);

  mutable std::mutex mu_;
  Progress state_;
  std::vector<logEntry> logs_;
  ClockFn clock_;
  LogSink sink_;
};

// "HH:MM:SS" of a local time.
std::string ClockText(const std::tm& t);
std::tm LocalNow();

}  // namespace kestrune
