// A second process for tests that need one:
//   hold-lock PATH         takes the folder lock, prints "locked", waits to be killed
//   try-lock PATH          exit 0 when the lock could be taken, 3 when it is busy
//   crash DIR              opens a diagnostic session in DIR, then crashes
//   crash-locked DIR       the same while another thread holds the process heap's,
//                          the C runtime heap's and the loader's locks
//   hold-open PATH...      opens each PATH with no sharing, prints "open", waits to be killed
//   mark PATH              the stand-in game: writes "started" and its folder to PATH
//   pack CLIENT OUT LEVEL  packs a client folder into OUT (archives + link.csv) like the
//                          packer does, for the demo and the benchmark
//   attr-loop LIST         one attribute query per path named in LIST (UTF-8, a line
//                          each): the benchmark's reference for a quick check
//   chunk FILE             cuts FILE into content-defined chunks twice, alone and with
//                          the SHA-256 of each chunk, and prints both processor times
//                          (seconds of this thread) for the chunking benchmark
#include <windows.h>

#include <cstdio>
#include <malloc.h>
#include <string>

#include "core/base/utf.h"
#include "core/base/version.h"
#include "core/platform/io.h"
#include "core/platform/lock.h"
#include "core/update/chunker.h"
#include "diagnostics/session.h"
#include "tests/support/patch_fixture.h"

#include <vector>

using namespace kestrune;

namespace {

// The processor time this thread used (user and kernel), so that a busy
// machine does not count against the figure.
double threadSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
    return 0;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3)
    return 2;
  std::wstring verb = argv[1];
  std::filesystem::path path = argv[2];
  if (verb == L"hold-lock") {
    auto lock = acquireLock(path);
    if (!lock) {
      std::fprintf(stderr, "%s\n", lock.error().message().c_str());
      return 3;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    Sleep(INFINITE);
  }
  if (verb == L"try-lock") {
    auto lock = acquireLock(path);
    if (!lock) {
      std::printf("%s\n", lock.error().message().c_str());
      return lock.error().Is(Errc::kLockBusy) ? 3 : 1;
    }
    return 0;
  }
  if (verb == L"hold-open") {
    for (int i = 2; i < argc; ++i) {
      HANDLE h = CreateFileW(argv[i], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE)
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    Sleep(INFINITE);
  }
  if (verb == L"pack" && argc == 5) {
    auto entries = test::PackFolder(path, argv[3], _wtoi(argv[4]), 0);
    if (!entries) {
      std::fprintf(stderr, "%s\n", entries.error().message().c_str());
      return 1;
    }
    std::printf("%zu files packed\n", entries->size());
    return 0;
  }
  if (verb == L"mark") {
    wchar_t folder[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
    std::string text = "started " + Narrow(std::wstring_view(folder, n)) + "\n";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return 1;
    DWORD put = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    CloseHandle(h);
    return ok ? 0 : 1;
  }
  if (verb == L"chunk") {
    // pass 0: the cuts alone; pass 1: the cuts and a SHA-256 per chunk, as
    // the packer and the player pay for them.
    double seconds[2] = {};
    std::size_t chunks = 0;
    for (int pass = 0; pass < 2; ++pass) {
      auto file = OpenForRead(path);
      if (!file)
        return 1;
      FileReader in(*file);
      chunks = 0;
      const double before = threadSeconds();
      auto done = ChunkStream(CancelToken(), in, kDefaultChunkParams,
                              [&](std::span<const std::uint8_t> c) -> Status {
                                ++chunks;
                                if (pass == 1) {
                                  SHA256Hasher h;
                                  h.Update(c.data(), c.size());
                                  (void)h.Hex();
                                }
                                return {};
                              });
      const double after = threadSeconds();
      if (!done) {
        std::fprintf(stderr, "%s\n", done.error().message().c_str());
        return 1;
      }
      seconds[pass] = after - before;
    }
    std::printf("%zu %.4f %.4f\n", chunks, seconds[0], seconds[1]);
    return 0;
  }
  if (verb == L"attr-loop") {
    FILE* f = _wfopen(argv[2], L"rb");
    if (!f)
      return 1;
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      text.append(buf, n);
    std::fclose(f);
    std::size_t found = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos)
        end = text.size();
      std::wstring w = Widen(std::string_view(text).substr(at, end - at));
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!w.empty() && GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data))
        ++found;
      at = end + 1;
    }
    std::printf("%zu\n", found);
    return 0;
  }
  if (verb == L"crash" || verb == L"crash-locked") {
    auto session = diagnostics::startIn(path, "launcher", std::string(kProgramVersion));
    if (!session)
      return 1;
    (*session)->Event("about to crash");
    if (verb == L"crash-locked") {
      // Another thread takes the locks a report that allocates or asks the
      // loader would need, and keeps them; nothing below allocates.
      static HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      using lockLoader = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
      static auto lockLoaderLock = reinterpret_cast<lockLoader>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
      CreateThread(
          nullptr, 0,
          [](void*) -> DWORD {
            HeapLock(GetProcessHeap());
            HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
            ULONG_PTR cookie = 0;
            if (lockLoaderLock)
              lockLoaderLock(0, nullptr, &cookie);
            SetEvent(held);
            Sleep(INFINITE);
            return 0;
          },
          nullptr, 0, nullptr);
      WaitForSingleObject(held, INFINITE);
    }
    volatile int* nothing = nullptr;
    *nothing = 1;
    return 0;
  }
  return 2;
}
