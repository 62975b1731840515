#include "core/platform/process.h"

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"

namespace kestrune {

std::string EnvironmentValue(std::string_view name) {
  std::wstring wide = Widen(name);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0)
    return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote doubles, and the quote is escaped.
      out.append(backslashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(backslashes, L'\\');
      out += c;
    }
    backslashes = 0;
  }
  // Backslashes before the closing quote double so it stays a closing quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring CommandLine(const std::filesystem::path& program,
                         const std::vector<std::wstring>& arguments) {
  // The program name is read up to the next quote, without escapes; a path
  // cannot hold a quote, so quoting it whole is enough.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const auto& a : arguments) {
    line += L' ';
    line += QuoteArgument(a);
  }
  return line;
}

void Process::Wait() const {
  if (h_)
    WaitForSingleObject(h_.get(), INFINITE);
}

Result<Process> StartProcess(const std::filesystem::path& program,
                             const std::vector<std::wstring>& arguments,
                             StartOptions options) {
  auto exe = AbsolutePath(program);
  if (!exe)
    return Fail(Errorf("запуск программы: %w", exe.error()));
  // Windows starts a program and sets its current folder only from a path
  // shorter than MAX_PATH (and Wine's CreateProcessW crashes on a longer one).
  if (exe->native().size() >= MAX_PATH)
    return Fail(Errorf("запуск программы: %s", kPathTooLongText));
  std::wstring line = CommandLine(*exe, arguments);
  std::wstring app = exe->wstring();
  std::wstring folder = exe->parent_path().wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  DWORD flags = 0;
  if (options.hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return Fail(LastSystemError(Format("запуск %s", PathText(*exe))));
  }
  ScopedKernelHandle thread(pi.hThread);
  return Process(pi.hProcess);
}

}  // namespace kestrune
