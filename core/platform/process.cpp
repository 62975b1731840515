#include "core/platform/process.h"

#include "core/base/utf.h"

namespace kestrune {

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
                             const std::vector<std::wstring>& arguments) {
  std::wstring line = CommandLine(program, arguments);
  std::wstring app = program.wstring();
  std::wstring folder = program.parent_path().wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return Fail(LastSystemError("CreateProcess"));
  }
  ScopedKernelHandle thread(pi.hThread);
  return Process(pi.hProcess);
}

}  // namespace kestrune
