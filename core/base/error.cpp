/*
 * Walks an error's chain of causes, outermost first, to find its condition and system code and to
 * collect the cause texts its message leaves out.
 */
#include "core/base/error.h"

namespace kestrune {

Errc Error::code() const noexcept {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->code_ != Errc::kGeneric)
      return e->code_;
  }
  return Errc::kGeneric;
}

std::uint32_t Error::system_code() const noexcept {
  std::uint32_t found = 0;
  for (const Error* e = this; e; e = e->cause()) {
    if (e->system_code_ != 0)
      found = e->system_code_;
  }
  return found;
}

bool Error::Is(Errc code) const noexcept {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->code_ == code)
      return true;
  }
  return false;
}

std::string ErrorDetail(const Error& e) {
  std::string detail;
  const std::string* shown = &e.message();
  for (const Error* c = e.cause(); c; c = c->cause()) {
    // "save: disk full" over a cause "disk full" adds nothing; a cause not contained in the last
    // text seen is appended.
    if (shown->find(c->message()) != std::string::npos) {
      shown = &c->message();
      continue;
    }
    if (!detail.empty())
      detail += "; ";
    detail += c->message();
    shown = &c->message();
  }
  return detail;
}

}  // namespace kestrune
