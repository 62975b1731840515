/*
 * Test helpers: scratch folders, whole-file reads and writes, programs run from the executable's
 * folder with their output captured through pipes, and the folders and ports the harness passes in
 * environment variables. RunProgramWithInput and Background both go through start, which hands
 * inheritable pipe write ends to the child. The caller closes its own copies right after, so the
 * pipe can break once the child side is gone. The process handle that start returns belongs to the
 * caller, which closes it.
 */
#include "tests/support/test_support.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"

namespace kestrune::test {

TempDir::TempDir() {
  wchar_t buf[MAX_PATH + 1];
  // The returned length excludes the terminating null, so the wstring holds just the folder, which
  // ends with a backslash.
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  path_ =
      std::filesystem::path(std::wstring(buf, n)) / PathFromText("kestrune-test-" + RandomSuffix());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; the walk stops at its first error.
  std::error_code ec;
  // Clear read-only bits so that removal does not stop half-way.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::operator/(std::string_view rel) const {
  return path_ / PathFromText(rel);
}

void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& p) {
  // A missing file gives an empty string, since nothing is copied from an unopened stream, so
  // callers can test for empty.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::filesystem::path BinDir() {
  return ExecutablePath().parent_path();
}

namespace {

// Quotes one argument so that the usual Windows command-line parsing gives it back unchanged.
// Backslashes count only before a quote, so those are doubled and one more escapes the quote;
// trailing ones are doubled before the closing quote. For example a\"b becomes "a\\\"b", and an
// empty argument becomes "" so it still counts.
std::wstring quoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring commandLine(std::string_view exe, const std::vector<std::string>& args) {
  // exe is joined to BinDir, so a bare name runs the copy next to the test executable.
  std::wstring cmd = quoteArg((BinDir() / PathFromText(exe)).native());
  for (const auto& a : args)
    cmd += L" " + quoteArg(Widen(a));
  return cmd;
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() {
    // Both ends start inheritable; the read end is then excluded, so only the write end can reach
    // a child.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    CreatePipe(&read, &write, &sa, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
};

// Appends what a pipe holds now; false once its writing side is gone.
bool readAvailable(HANDLE h, std::string& out) {
  char buf[65536];
  for (;;) {
    DWORD avail = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe.
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr))
      return false;
    if (avail == 0)
      return true;
    DWORD n = 0;
    if (!::ReadFile(h, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr) || n == 0)
      return false;
    out.append(buf, n);
  }
}

HANDLE start(std::string_view exe,
             const std::vector<std::string>& args,
             HANDLE out,
             HANDLE err,
             HANDLE in = GetStdHandle(STD_INPUT_HANDLE)) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // Under Wine on a loaded machine a start very rarely fails for a reason
  // that is gone a moment later; the tests check what the programs do, not
  // the host's process table, so a start is tried three times and every
  // failure is written to the log with its system error.
  for (int attempt = 1;; ++attempt) {
    // The command line is rebuilt on each attempt because CreateProcessW may write into the buffer
    // it is given.
    std::wstring cmd = commandLine(exe, args);
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
      CloseHandle(pi.hThread);
      return pi.hProcess;
    }
    const DWORD error = GetLastError();
    std::fprintf(stderr, "[test] starting %.*s failed (attempt %d, system error %lu)\n",
                 static_cast<int>(exe.size()), exe.data(), attempt,
                 static_cast<unsigned long>(error));
    if (attempt == 3)
      return nullptr;
    // Three attempts wait 500 ms in all before start gives up with nullptr.
    Sleep(250);
  }
}

}  // namespace

ProcessResult RunProgram(std::string_view exe,
                         const std::vector<std::string>& args,
                         int timeout_ms) {
  return RunProgramWithInput(exe, args, std::nullopt, timeout_ms);
}

ProcessResult RunProgramWithInput(std::string_view exe,
                                  const std::vector<std::string>& args,
                                  std::optional<std::string_view> input,
                                  int timeout_ms) {
  Pipe out, err;
  ProcessResult r;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::optional<Pipe> stdinPipe;
  if (input) {
    // The child reads the end of the input once this side closes it.
    stdinPipe.emplace();
    // This reverses Pipe's default: the child must inherit the read end, and the write end must
    // stay out of it. Otherwise the child would hold a writer of its own input and never see its
    // end.
    SetHandleInformation(stdinPipe->read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(stdinPipe->write, HANDLE_FLAG_INHERIT, 0);
    in = stdinPipe->read;
  }
  HANDLE process = start(exe, args, out.write, err.write, in);
  // The parent's write ends are closed at once so that the output pipes can break once the child
  // is done with them.
  CloseHandle(out.write);
  CloseHandle(err.write);
  if (stdinPipe) {
    CloseHandle(stdinPipe->read);
    DWORD put = 0;
    if (process && !input->empty()) {
      ::WriteFile(stdinPipe->write, input->data(), static_cast<DWORD>(input->size()), &put,
                  nullptr);
    }
    CloseHandle(stdinPipe->write);
  }
  // exit_code keeps its -1 default when the program never started.
  if (!process) {
    CloseHandle(out.read);
    CloseHandle(err.read);
    r.err = "could not start " + std::string(exe);
    return r;
  }
  // Reads until the program has ended and its output is read, not until the
  // pipes close: a process it starts (Wine's desktop process, started by the
  // first window program of a session) may inherit and keep them open.
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  // Each flag turns false when its pipe breaks. The loop ends when both have broken, after the
  // pass that follows the exit, or at the deadline.
  bool outOpen = true, errOpen = true, exited = false;
  for (;;) {
    if (outOpen)
      outOpen = readAvailable(out.read, r.out);
    if (errOpen)
      errOpen = readAvailable(err.read, r.err);
    if ((!outOpen && !errOpen) || exited || GetTickCount64() > until)
      break;
    // After the exit, one more pass reads what was written last.
    exited = WaitForSingleObject(process, 5) == WAIT_OBJECT_0;
  }
  const ULONGLONG now = GetTickCount64();
  // What remains of timeout_ms, or zero once the deadline has passed, so the wait below only
  // checks.
  const DWORD left = now < until ? static_cast<DWORD>(until - now) : 0;
  if (WaitForSingleObject(process, left) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    r.exit_code = static_cast<int>(code);
  } else {
    // A program still running at the deadline is ended with code 99 and exit_code stays -1; the
    // output read so far is kept.
    TerminateProcess(process, 99);
  }
  CloseHandle(process);
  CloseHandle(out.read);
  CloseHandle(err.read);
  return r;
}

Background::Background(std::string_view exe, const std::vector<std::string>& args) {
  Pipe out;
  // Only stdout is captured; stderr goes straight to the test's own stderr, and stdin is
  // inherited.
  process_ = start(exe, args, out.write, GetStdHandle(STD_ERROR_HANDLE));
  CloseHandle(out.write);
  out_ = out.read;
}

Background::~Background() {
  Kill();
  if (out_)
    CloseHandle(static_cast<HANDLE>(out_));
}

// Output gathered in seen_ persists across calls, so a marker printed before an earlier call
// returned still counts. The match is any substring of all output so far.
bool Background::WaitForOutput(std::string_view marker, int timeout_ms) {
  auto until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  while (GetTickCount64() < until) {
    if (seen_.find(marker) != std::string::npos)
      return true;
    DWORD avail = 0;
    // The peek fails once the pipe is broken; returning here avoids polling until the timeout.
    if (!PeekNamedPipe(static_cast<HANDLE>(out_), nullptr, 0, nullptr, &avail, nullptr)) {
      return seen_.find(marker) != std::string::npos;
    }
    if (avail == 0) {
      Sleep(10);
      continue;
    }
    char buf[1024];
    DWORD n = 0;
    if (::ReadFile(static_cast<HANDLE>(out_), buf, std::min<DWORD>(avail, sizeof buf), &n,
                   nullptr)) {
      seen_.append(buf, n);
    }
  }
  return seen_.find(marker) != std::string::npos;
}

int Background::Wait(int timeout_ms) {
  // -1 means there is no process or the timeout passed. After a timeout the process stays for Kill
  // or the destructor.
  if (!process_)
    return -1;
  if (WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeout_ms)) !=
      WAIT_OBJECT_0) {
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  CloseHandle(static_cast<HANDLE>(process_));
  // Cleared so that Kill and the destructor do nothing afterwards.
  process_ = nullptr;
  return static_cast<int>(code);
}

void Background::Kill() {
  if (!process_)
    return;
  TerminateProcess(static_cast<HANDLE>(process_), 99);
  // TerminateProcess only starts the ending; waiting up to 10 s lets it finish before the handle
  // is closed.
  WaitForSingleObject(static_cast<HANDLE>(process_), 10000);
  CloseHandle(static_cast<HANDLE>(process_));
  process_ = nullptr;
}

std::filesystem::path ServerStateDir() {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  // n is the size needed when the buffer is too small. A value of 4096 characters or more is
  // therefore treated like an unset variable and gives an empty path.
  if (n == 0 || n >= 4096)
    return {};
  std::wstring dir(buf, n);
  if (!dir.empty() && dir[0] == L'/')
    dir = L"Z:" + dir;
  return std::filesystem::path(dir);
}

int ServerPort(std::string_view name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  if (n == 0 || n >= 4096)
    return 0;
  // The harness passes a Unix path; Wine maps "/" to drive Z:.
  std::wstring dir(buf, n);
  if (!dir.empty() && dir[0] == L'/')
    dir = L"Z:" + dir;
  // For example, name "ftp" reads ftp.port. A missing or non-numeric file leaves port at 0, as
  // does an unset variable.
  std::ifstream f(std::filesystem::path(dir) / PathFromText(std::string(name) + ".port"));
  int port = 0;
  f >> port;
  return port;
}

std::filesystem::path FixtureDir() {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_FIXTURES", buf, 4096);
  if (n == 0 || n >= 4096)
    return {};
  std::wstring dir(buf, n);
  if (!dir.empty() && dir[0] == L'/')
    dir = L"Z:" + dir;
  return std::filesystem::path(dir);
}

// Only the pointer is kept, so name must outlive the object.
ScopedEnv::ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
  // 32768 characters is the largest value an environment variable can hold, so any set value fits.
  std::wstring buf(32768, L'\0');
  DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
  // An unset or empty variable leaves saved_ empty, so the destructor removes the variable instead
  // of restoring it.
  if (n > 0 && n < buf.size())
    saved_ = buf.substr(0, n);
  SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnv::~ScopedEnv() {
  SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr);
}

}  // namespace kestrune::test
