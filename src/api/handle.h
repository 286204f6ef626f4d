#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace scrivora::api {

// Everything the library hands out for release through the shared release
// function (FreeMem and its siblings) is allocated with a small hidden header
// in front that records how to destroy it, so one function can release any
// of them. Thread-safe as far as the objects themselves are.
struct HandleHeader {
  void (*destroy)(void* object);
};

// Room for the header, keeping the object maximally aligned.
inline constexpr size_t kHandleHeaderSize = (sizeof(HandleHeader) + alignof(std::max_align_t) - 1) /
                                            alignof(std::max_align_t) * alignof(std::max_align_t);

namespace detail {
void* AllocateHandle(size_t object_size, void (*destroy)(void*));
void DeallocateHandle(void* object) noexcept;
}  // namespace detail

// Constructs a T behind a handle header. The caller owns the result and
// releases it with ReleaseHandle. Throws what T's constructor throws, or
// std::bad_alloc, leaking nothing.
template <class T, class... A>
T* NewHandle(A&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned handle type");
  void* memory =
      detail::AllocateHandle(sizeof(T), [](void* object) { static_cast<T*>(object)->~T(); });
  try {
    return ::new (memory) T(std::forward<A>(args)...);
  } catch (...) {
    detail::DeallocateHandle(memory);
    throw;
  }
}

// A plain block of `size` bytes that ReleaseHandle frees without running any
// clean-up (summaries and other records handed out for FreeMem).
void* NewHandleBlock(size_t size);

// Destroys an object made by NewHandle (or frees a NewHandleBlock block) and
// returns its memory. Null does nothing.
void ReleaseHandle(void* object) noexcept;

}  // namespace scrivora::api
