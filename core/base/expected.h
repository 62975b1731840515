// Expected and Unexpected: the standard library's std::expected where it has
// one, and otherwise a small stand-in with the members the program uses.
//
// The Windows build always has std::expected (GCC 12). The native Linux
// build of the portable core (its sanitizer tests and fuzz targets) uses
// Debian's clang 14, which cannot compile GCC 12's <expected> (it needs
// conditionally trivial special members): that build gets the stand-in.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#endif

namespace kestrune {

#if defined(__cpp_lib_expected)

template <class T, class E>
using Expected = std::expected<T, E>;
template <class E>
using Unexpected = std::unexpected<E>;

#else

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : e_(std::move(e)) {}
  const E& error() const& noexcept { return e_; }
  E& error() & noexcept { return e_; }
  E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};

// Used only where the library lacks std::expected; a value() of an error
// ends the program, as an exception would that nobody catches.
template <class T, class E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() : v_(std::in_place_index<0>) {}
  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                     !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
                                     !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E> > &&
                                     !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> > >
  Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  Expected(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  Expected(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  template <class... A>
  explicit Expected(std::in_place_t, A&&... a)
      : v_(std::in_place_index<0>, std::forward<A>(a)...) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T& operator*() & noexcept { return *std::get_if<0>(&v_); }
  const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
  T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  T* operator->() noexcept { return std::get_if<0>(&v_); }
  const T* operator->() const noexcept { return std::get_if<0>(&v_); }

  E& error() & noexcept { return *std::get_if<1>(&v_); }
  const E& error() const& noexcept { return *std::get_if<1>(&v_); }
  E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }
  template <class U>
  T value_or(U&& other) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(other));
  }

  template <class... A>
  T& emplace(A&&... a) {
    return v_.template emplace<0>(std::forward<A>(a)...);
  }

 private:
  void check() const {
    if (!has_value())
      std::abort();
  }
  std::variant<T, E> v_;
};

template <class E>
class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(const Unexpected<G>& u) : e_(u.error()) {}
  template <class G>
  Expected(Unexpected<G>&& u) : e_(std::move(u).error()) {}

  bool has_value() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {
    if (e_)
      std::abort();
  }
  void operator*() const noexcept {}

  E& error() & noexcept { return *e_; }
  const E& error() const& noexcept { return *e_; }
  E&& error() && noexcept { return std::move(*e_); }

  void emplace() noexcept { e_.reset(); }

 private:
  std::optional<E> e_;
};

#endif

}  // namespace kestrune
