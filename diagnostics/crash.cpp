#include "diagnostics/crash.h"

#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace kestrune::diagnostics {

namespace {

// The report is written while the process is dying, by the thread that
// crashed, with the other threads stopped wherever they were: one of them
// may hold the heap's lock, the loader's lock or any other. So the handler
// allocates nothing, takes no lock and asks the loader nothing: it formats
// into buffers on its own stack, walks stacks with the unwind tables of the
// images (RtlLookupFunctionEntry and RtlVirtualUnwind only read them), names
// a module by the export name in its own headers, writes with WriteFile,
// and ends the process itself instead of handing the exception on to code
// that might wait for a lock.

constexpr int kMaxFrames = 64;
// The thread list of the process, read into memory taken from the system
// (never the heap) at the crash; doubled until it fits.
constexpr SIZE_T kThreadListBytes = 256 << 10;
constexpr SIZE_T kMaxThreadListBytes = 64 << 20;
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

// Registration state; the mutex is for the registering threads only, never
// for the handler, which reads the atomic.
std::mutex g_mu;
HANDLE g_original = nullptr;            // the caller's handle, to recognise it again
std::atomic<HANDLE> g_report{nullptr};  // our duplicate, written by the handler
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
std::atomic<DWORD> g_crashing{0};  // the thread writing the report

// The executable's base and file name, read at registration.
std::uintptr_t g_exeBase = 0;
char g_exeName[MAX_PATH] = "?";

// One line of the report, built in place.
class Line {
 public:
  Line& text(const char* s) {
    for (; *s && size_ < sizeof buf_; ++s)
      buf_[size_++] = *s;
    return *this;
  }
  Line& hex(std::uint64_t v, int digits = 1) {
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0 || n < digits);
    text("0x");
    while (n > 0 && size_ < sizeof buf_)
      buf_[size_++] = tmp[--n];
    return *this;
  }
  Line& dec(std::uint64_t v) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0 && size_ < sizeof buf_)
      buf_[size_++] = tmp[--n];
    return *this;
  }
  void write(HANDLE file) const {
    DWORD put = 0;
    WriteFile(file, buf_, static_cast<DWORD>(size_), &put, nullptr);
  }

 private:
  char buf_[384];
  std::size_t size_ = 0;
};

// The name an image gives itself in its export directory ("KERNEL32.dll"),
// the executable's file name, or nullptr.
const char* imageName(std::uintptr_t base) {
  if (base == g_exeBase)
    return g_exeName;
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 4096)
    return nullptr;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) {
    return nullptr;
  }
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const DWORD size = nt->OptionalHeader.SizeOfImage;
  if (dir.VirtualAddress == 0 || dir.VirtualAddress + sizeof(IMAGE_EXPORT_DIRECTORY) > size)
    return nullptr;
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  if (exports->Name == 0 || exports->Name >= size)
    return nullptr;
  return reinterpret_cast<const char*>(base + exports->Name);
}

// "  module+0xoffset" for an address inside an image, else the address.
void writeFrame(HANDLE report, std::uint64_t pc) {
  Line line;
  line.text("  ");
  MEMORY_BASIC_INFORMATION info{};
  const char* name = nullptr;
  auto base = std::uintptr_t{0};
  if (VirtualQuery(reinterpret_cast<const void*>(pc), &info, sizeof info) == sizeof info &&
      info.Type == MEM_IMAGE) {
    base = reinterpret_cast<std::uintptr_t>(info.AllocationBase);
    name = imageName(base);
  }
  if (name) {
    line.text(name).text("+").hex(pc - base);
  } else {
    line.hex(pc, 16);
  }
  line.text("\n").write(report);
}

struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool holds(std::uintptr_t sp) const { return sp >= low && sp + 8 <= high && sp % 8 == 0; }
};

// Walks a stack by the unwind tables; stops where the stack pointer leaves
// the thread's stack, so that a broken stack ends the list rather than the
// report.
void walk(HANDLE report, CONTEXT context, StackBounds stack) {
  for (int depth = 0; depth < kMaxFrames; ++depth) {
    const DWORD64 pc = context.Rip;
    if (pc == 0)
      break;
    writeFrame(report, pc);
    if (!stack.holds(context.Rsp))
      break;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &imageBase, nullptr);
    if (!function) {
      // A leaf function: the return address is on top of the stack.
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += 8;
    } else {
      PVOID handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, pc, function, &context, &handlerData,
                       &establisher, nullptr);
    }
  }
}

// What NtQueryInformationThread gives for ThreadBasicInformation (the SDK's
// headers leave it out).
struct threadBasicInformation {
  NTSTATUS ExitStatus;
  PVOID TebBaseAddress;
  CLIENT_ID ClientId;
  KAFFINITY AffinityMask;
  LONG Priority;
  LONG BasePriority;
};

// The stack of a thread, from its thread block.
StackBounds boundsOf(HANDLE thread) {
  threadBasicInformation basic{};
  if (NtQueryInformationThread(thread, ThreadBasicInformation, &basic, sizeof basic, nullptr) !=
          0 ||
      !basic.TebBaseAddress) {
    return {};
  }
  auto* tib = static_cast<const NT_TIB*>(basic.TebBaseAddress);
  return {reinterpret_cast<std::uintptr_t>(tib->StackLimit),
          reinterpret_cast<std::uintptr_t>(tib->StackBase)};
}

// Every other thread of the process, stopped while its stack is read. They
// stay stopped: the process ends right after the report.
void writeOtherThreads(HANDLE report) {
  const DWORD self = GetCurrentThreadId();
  const auto pid = static_cast<std::uintptr_t>(GetCurrentProcessId());
  void* list = nullptr;
  for (SIZE_T bytes = kThreadListBytes; bytes <= kMaxThreadListBytes; bytes *= 2) {
    list = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!list)
      return;
    ULONG needed = 0;
    NTSTATUS status = NtQuerySystemInformation(SystemProcessInformation, list,
                                               static_cast<ULONG>(bytes), &needed);
    if (status == 0)
      break;
    VirtualFree(list, 0, MEM_RELEASE);
    list = nullptr;
    if (status != kInfoLengthMismatch)
      return;
  }
  if (!list)
    return;
  static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 256);
  static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == 80);
  auto* process = static_cast<const char*>(list);
  for (;;) {
    auto* info = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(process);
    if (reinterpret_cast<std::uintptr_t>(info->UniqueProcessId) == pid) {
      // The threads follow the process's record.
      auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(info + 1);
      for (ULONG i = 0; i < info->NumberOfThreads; ++i) {
        auto id =
            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(threads[i].ClientId.UniqueThread));
        if (id == self)
          continue;
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                              FALSE, id);
        if (!t)
          continue;
        Line().text("\nthread ").dec(id).text(":\n").write(report);
        if (SuspendThread(t) != static_cast<DWORD>(-1)) {
          CONTEXT context{};
          context.ContextFlags = CONTEXT_FULL;
          if (GetThreadContext(t, &context))
            walk(report, context, boundsOf(t));
        }
        CloseHandle(t);
      }
      break;
    }
    if (info->NextEntryOffset == 0)
      break;
    process += info->NextEntryOffset;
  }
  VirtualFree(list, 0, MEM_RELEASE);
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
  const DWORD self = GetCurrentThreadId();
  DWORD none = 0;
  if (!g_crashing.compare_exchange_strong(none, self)) {
    // The report itself failed on this thread: end with what is written.
    if (none == self)
      TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    // Another thread is writing the report and ends the process.
    Sleep(INFINITE);
  }
  HANDLE report = g_report.load();
  if (!report)
    return g_previous ? g_previous(info) : EXCEPTION_CONTINUE_SEARCH;

  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  Line()
      .text("fatal error: exception ")
      .hex(record->ExceptionCode, 8)
      .text(" at ")
      .hex(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress))
      .text("\nthread ")
      .dec(self)
      .text(" (crashed):\n")
      .write(report);
  walk(report, *info->ContextRecord, boundsOf(GetCurrentThread()));
  writeOtherThreads(report);
  FlushFileBuffers(report);
  // Handing the exception on (to the system's error reporting or a
  // debugger) could wait on a lock a stopped thread holds.
  TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

Status RegisterCrashReport(HANDLE file) {
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &dup, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return Fail(LastSystemError("crash report"));
  }
  std::lock_guard lock(g_mu);
  if (g_exeBase == 0) {
    g_exeBase = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      const char* name = std::strrchr(path, '\\');
      name = name ? name + 1 : path;
      std::size_t length = std::strlen(name);
      std::memcpy(g_exeName, name, length + 1);
    }
  }
  if (HANDLE old = g_report.exchange(dup))
    CloseHandle(old);
  g_original = file;
  static bool installed = false;
  if (!installed) {
    g_previous = SetUnhandledExceptionFilter(onCrash);
    installed = true;
  }
  return {};
}

void UnregisterCrashReport(HANDLE file) {
  std::lock_guard lock(g_mu);
  if (g_original == file) {
    if (HANDLE old = g_report.exchange(nullptr))
      CloseHandle(old);
    g_original = nullptr;
  }
}

}  // namespace kestrune::diagnostics
