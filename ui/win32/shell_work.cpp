/*
 * Runs shell opens on one worker thread so the window thread never waits on ShellExecuteW. Open
 * queues a job under mu_ and wakes the worker. run takes the jobs in order, opens each with the
 * lock released, queues its Status with the callback in results_, then calls ready_. Deliver, on
 * the window thread, takes all finished results and runs their callbacks there. The destructor
 * sets stopping_ and joins, so any queued jobs still run first.
 */
#include "ui/win32/shell_work.h"

#include <objbase.h>
#include <shellapi.h>

#include <utility>

#include "core/base/format.h"
#include "core/base/utf.h"

namespace kestrune::ui {

Status ShellOpenNow(HWND owner,
                    const std::string& file,
                    const std::string& parameters,
                    const std::string& directory) {
  std::wstring f = Widen(file), p = Widen(parameters), d = Widen(directory);
  HINSTANCE r = ShellExecuteW(owner, L"open", f.c_str(), p.empty() ? nullptr : p.c_str(),
                              d.empty() ? nullptr : d.c_str(), SW_SHOWNORMAL);
  // ShellExecuteW's result is only a number: above 32 means success, and any other value is the
  // error code put into the failure message.
  auto code = reinterpret_cast<INT_PTR>(r);
  if (code > 32)
    return {};
  return Fail(Errorf("Windows не смог открыть файл или ссылку (код %d)", code));
}

ShellWork::ShellWork(std::function<void()> ready)
    : ready_(std::move(ready)), worker_([this] { run(); }) {}

ShellWork::~ShellWork() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void ShellWork::Open(HWND owner,
                     std::string file,
                     std::string parameters,
                     std::string directory,
                     Done done) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(
        job{owner, std::move(file), std::move(parameters), std::move(directory), std::move(done)});
  }
  wake_.notify_all();
}

void ShellWork::Deliver() {
  std::deque<result> finished;
  {
    std::lock_guard lock(mu_);
    // The results are swapped out under the lock and the callbacks run outside it, so a callback
    // may call Open again without blocking on mu_.
    finished.swap(results_);
  }
  for (auto& r : finished) {
    if (r.done)
      r.done(std::move(r.status));
  }
}

void ShellWork::run() {
  // The shell's own objects want a single-threaded apartment on the thread
  // that calls it.
  const bool com =
      SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  std::unique_lock lock(mu_);
  for (;;) {
    // Opens asked for before the stop still run: the stop only ends the wait.
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // The queue can be empty here only when stopping_ is set, so the worker ends only after every
    // queued job has run.
    if (jobs_.empty())
      break;
    job j = std::move(jobs_.front());
    jobs_.pop_front();
    // The lock is released for the slow open, so Open and Deliver on the window thread never wait
    // for the shell.
    lock.unlock();
    Status opened = ShellOpenNow(j.owner, j.file, j.parameters, j.directory);
    lock.lock();
    results_.push_back(result{std::move(j.done), std::move(opened)});
    lock.unlock();
    if (ready_)
      ready_();
    lock.lock();
  }
  lock.unlock();
  if (com)
    CoUninitialize();
}

}  // namespace kestrune::ui
