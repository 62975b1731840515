// The shell's opens (a link in the browser, a file in its program, the game)
// off the window thread: ShellExecuteW can take seconds (the shell's
// associations, a browser that starts, the system's checks of a program),
// and the window must keep answering meanwhile. The result comes back to
// the window thread.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/error.h"

namespace kestrune::ui {

class ShellWork {
 public:
  using Done = std::function<void(Status)>;

  // `ready` runs on the worker whenever a result waits for Deliver().
  explicit ShellWork(std::function<void()> ready);
  // Waits for the opens already asked for: a game start is never cut off by
  // the window closing.
  ~ShellWork();
  ShellWork(const ShellWork&) = delete;
  ShellWork& operator=(const ShellWork&) = delete;

  // Opens `file` with `parameters` in `directory` (both may be empty), as
  // ShellExecuteW's "open" with `owner` for any window the shell shows.
  void Open(HWND owner, std::string file, std::string parameters, std::string directory, Done done);
  // On the window thread: hands every finished open its result.
  void Deliver();

 private:
  struct job {
    HWND owner = nullptr;
    std::string file, parameters, directory;
    Done done;
  };
  struct result {
    Done done;
    Status status;
  };
  void run();

  std::mutex mu_;
  // A plain condition variable and flag, as BackgroundWork has them.
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<job> jobs_;
  std::deque<result> results_;
  std::function<void()> ready_;
  std::thread worker_;  // last: it starts once everything it uses exists
};

// One open on the calling thread: ShellExecuteW's result as a Status.
Status ShellOpenNow(HWND owner,
                    const std::string& file,
                    const std::string& parameters,
                    const std::string& directory);

}  // namespace kestrune::ui
