#include "diagnostics/crash.h"

#include <dbghelp.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kestrune::diagnostics {

namespace {

std::mutex g_mu;
HANDLE g_original = nullptr;  // the caller's handle, to recognise it again
HANDLE g_report = nullptr;    // our duplicate, written by the handler
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
std::atomic<bool> g_crashing{false};

void writeText(const char* text) {
  DWORD put = 0;
  WriteFile(g_report, text, static_cast<DWORD>(std::strlen(text)), &put, nullptr);
}

void writeFrame(HANDLE process, DWORD64 address) {
  char line[512];
  char moduleName[MAX_PATH] = "?";
  DWORD64 base = SymGetModuleBase64(process, address);
  if (base)
    GetModuleFileNameA(reinterpret_cast<HMODULE>(base), moduleName, MAX_PATH);
  const char* shortName = std::strrchr(moduleName, '\\');
  shortName = shortName ? shortName + 1 : moduleName;

  alignas(SYMBOL_INFO) char symbolBuffer[sizeof(SYMBOL_INFO) + 256];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(symbolBuffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 255;
  DWORD64 displacement = 0;
  if (SymFromAddr(process, address, &displacement, symbol)) {
    std::snprintf(line, sizeof line, "  %s!%s+0x%llx\n", shortName, symbol->Name,
                  static_cast<unsigned long long>(displacement));
  } else {
    std::snprintf(line, sizeof line, "  %s+0x%llx\n", shortName,
                  static_cast<unsigned long long>(base ? address - base : address));
  }
  writeText(line);
}

void walk(HANDLE process, HANDLE thread, CONTEXT context) {
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  for (int depth = 0; depth < 64; ++depth) {
    if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &context, nullptr,
                     SymFunctionTableAccess64, SymGetModuleBase64, nullptr) ||
        frame.AddrPC.Offset == 0) {
      break;
    }
    writeFrame(process, frame.AddrPC.Offset);
  }
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
  if (g_crashing.exchange(true))
    return EXCEPTION_CONTINUE_SEARCH;
  std::lock_guard lock(g_mu);
  if (g_report) {
    HANDLE process = GetCurrentProcess();
    SymSetOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_UNDNAME);
    SymInitialize(process, nullptr, TRUE);
    char head[256];
    std::snprintf(head, sizeof head,
                  "fatal error: exception 0x%08lx at 0x%llx\n"
                  "thread %lu (crashed):\n",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                  reinterpret_cast<unsigned long long>(info->ExceptionRecord->ExceptionAddress),
                  GetCurrentThreadId());
    writeText(head);
    walk(process, GetCurrentThread(), *info->ContextRecord);

    // Every other thread of the process, stopped while its stack is read.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap != INVALID_HANDLE_VALUE) {
      THREADENTRY32 te{};
      te.dwSize = sizeof te;
      for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID != GetCurrentProcessId() ||
            te.th32ThreadID == GetCurrentThreadId()) {
          continue;
        }
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                              FALSE, te.th32ThreadID);
        if (!t)
          continue;
        char line[64];
        std::snprintf(line, sizeof line, "\nthread %lu:\n", te.th32ThreadID);
        writeText(line);
        if (SuspendThread(t) != static_cast<DWORD>(-1)) {
          CONTEXT ctx{};
          ctx.ContextFlags = CONTEXT_FULL;
          if (GetThreadContext(t, &ctx))
            walk(process, t, ctx);
          ResumeThread(t);
        }
        CloseHandle(t);
      }
      CloseHandle(snap);
    }
    FlushFileBuffers(g_report);
  }
  return g_previous ? g_previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

Status RegisterCrashReport(HANDLE file) {
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &dup, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return Fail(LastSystemError("crash report"));
  }
  std::lock_guard lock(g_mu);
  if (g_report)
    CloseHandle(g_report);
  g_report = dup;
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
  if (g_original == file && g_report) {
    CloseHandle(g_report);
    g_report = nullptr;
    g_original = nullptr;
  }
}

}  // namespace kestrune::diagnostics
