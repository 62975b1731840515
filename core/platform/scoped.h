// Owners of the handles the program gets from Windows, and one scope guard.
//
// Every handle is owned by exactly one object that releases it when it goes
// out of scope; nothing is released by hand at the end of a function. The
// owners are move-only: a handle changes owner with std::move, never by
// copy. One traits-based owner serves every kind of handle whose release
// needs nothing but the handle (kernel objects, find handles, GDI objects,
// icons, memory DCs); a DC taken from a window, an object selected into a DC
// and a COM pointer each have their own small owner, because their release
// needs more than the handle.
#pragma once

#include <windows.h>

#include <type_traits>
#include <utility>

namespace kestrune {

// ---- the traits-based owner ----

// A traits class names the handle type, the value that means "none" and how
// a handle is released:
//   struct Traits {
//     using Handle = ...;
//     static Handle Invalid() noexcept;
//     static bool Valid(Handle h) noexcept;
//     static void Close(Handle h) noexcept;
//   };
template <class Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() noexcept = default;
  explicit ScopedHandle(Handle h) noexcept : h_(h) {}
  ScopedHandle(ScopedHandle&& o) noexcept : h_(o.release()) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o)
      reset(o.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  bool valid() const noexcept { return Traits::Valid(h_); }
  explicit operator bool() const noexcept { return valid(); }
  Handle get() const noexcept { return h_; }
  // Gives the handle up without releasing it; the caller owns it now.
  [[nodiscard]] Handle release() noexcept { return std::exchange(h_, Traits::Invalid()); }
  // Releases the handle held (if any) and takes `h`.
  void reset(Handle h = Traits::Invalid()) noexcept {
    Handle old = std::exchange(h_, h);
    if (Traits::Valid(old))
      Traits::Close(old);
  }

 private:
  Handle h_ = Traits::Invalid();
};

// Kernel objects (processes, threads, mutexes, events, snapshots): nullptr
// means none, and so does INVALID_HANDLE_VALUE, which CreateFile and
// CreateToolhelp32Snapshot return on failure.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::CloseHandle(h); }
};
using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;

// Open files: as kernel objects, but "none" is INVALID_HANDLE_VALUE, the
// value CreateFile returns on failure.
struct FileHandleTraits : KernelHandleTraits {
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
};
using ScopedFileHandle = ScopedHandle<FileHandleTraits>;

// Folder listings of FindFirstFile(Ex).
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::FindClose(h); }
};
using ScopedFindHandle = ScopedHandle<FindHandleTraits>;

// GDI objects made by the program (brushes, pens, fonts, bitmaps, regions).
// A stock object must never be put into one.
template <class T>
struct GdiObjectTraits {
  using Handle = T;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Valid(Handle h) noexcept { return h != nullptr; }
  static void Close(Handle h) noexcept { ::DeleteObject(h); }
};
using ScopedBrush = ScopedHandle<GdiObjectTraits<HBRUSH>>;
using ScopedPen = ScopedHandle<GdiObjectTraits<HPEN>>;
using ScopedFont = ScopedHandle<GdiObjectTraits<HFONT>>;
using ScopedBitmap = ScopedHandle<GdiObjectTraits<HBITMAP>>;
using ScopedRegion = ScopedHandle<GdiObjectTraits<HRGN>>;

// Icons loaded or created by the program (never a shared icon from
// LoadIcon, which must not be destroyed).
struct IconTraits {
  using Handle = HICON;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Valid(Handle h) noexcept { return h != nullptr; }
  static void Close(Handle h) noexcept { ::DestroyIcon(h); }
};
using ScopedIcon = ScopedHandle<IconTraits>;

// Memory DCs from CreateCompatibleDC.
struct MemoryDCTraits {
  using Handle = HDC;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Valid(Handle h) noexcept { return h != nullptr; }
  static void Close(Handle h) noexcept { ::DeleteDC(h); }
};
using ScopedMemoryDC = ScopedHandle<MemoryDCTraits>;

// Memory the system allocated with LocalAlloc for the caller
// (CommandLineToArgvW, FormatMessage, CryptProtectData).
template <class T>
struct LocalMemoryTraits {
  using Handle = T;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Valid(Handle h) noexcept { return h != nullptr; }
  static void Close(Handle h) noexcept {
    ::LocalFree(const_cast<void*>(static_cast<const void*>(h)));
  }
};
template <class T>
using ScopedLocalMemory = ScopedHandle<LocalMemoryTraits<T>>;

// ---- owners whose release needs more than the handle ----

// A DC taken from a window (GetDC), given back to the same window.
class ScopedWindowDC {
 public:
  // The DC of `window` (the whole screen for nullptr); check valid().
  explicit ScopedWindowDC(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
  ScopedWindowDC(const ScopedWindowDC&) = delete;
  ScopedWindowDC& operator=(const ScopedWindowDC&) = delete;
  ~ScopedWindowDC() {
    if (dc_)
      ::ReleaseDC(window_, dc_);
  }

  bool valid() const noexcept { return dc_ != nullptr; }
  HDC get() const noexcept { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// An object selected into a DC for the life of a scope; the object that was
// selected before comes back when the scope ends. Nothing happens for a
// null object.
class ScopedSelectObject {
 public:
  ScopedSelectObject(HDC dc, HGDIOBJ object) noexcept
      : dc_(dc), old_(object ? ::SelectObject(dc, object) : nullptr) {}
  ScopedSelectObject(const ScopedSelectObject&) = delete;
  ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;
  ~ScopedSelectObject() {
    if (old_ && old_ != HGDI_ERROR)
      ::SelectObject(dc_, old_);
  }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// The state of a DC (clip region, selections, colours) saved for the life of
// a scope and restored when it ends.
class ScopedSaveDC {
 public:
  explicit ScopedSaveDC(HDC dc) noexcept : dc_(dc), saved_(::SaveDC(dc)) {}
  ScopedSaveDC(const ScopedSaveDC&) = delete;
  ScopedSaveDC& operator=(const ScopedSaveDC&) = delete;
  ~ScopedSaveDC() {
    if (saved_ != 0)
      ::RestoreDC(dc_, saved_);
  }

 private:
  HDC dc_;
  int saved_;
};

// A COM interface pointer: one reference, released when the owner goes.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o)
      reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  // The address a creating call (CoCreateInstance, QueryInterface) fills;
  // whatever was held is released first.
  void** put() noexcept {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  void reset(T* p = nullptr) noexcept {
    T* old = std::exchange(p_, p);
    if (old)
      old->Release();
  }

 private:
  T* p_ = nullptr;
};

// ---- the scope guard ----

// Runs `f` when the scope ends, unless Dismiss() was called first: for the
// clean-up a failure must leave behind (a temporary file removed, a token
// cancelled), where no owner type fits.
template <class F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_)
      f_();
  }

  // The work succeeded: nothing is to be undone.
  void Dismiss() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace kestrune
