#pragma once
// Global memory as the recorder uses it: one fixed block whose address stays the same from its
// allocation to its release. Any thread.

#include <cstddef>

using HGLOBAL = void*;

inline constexpr unsigned GMEM_FIXED = 0x0000;

// Returns null when the memory cannot be had.
HGLOBAL GlobalAlloc(unsigned flags, std::size_t bytes);
// The block's address; for fixed memory, the handle itself.
void* GlobalLock(HGLOBAL memory);
bool GlobalUnlock(HGLOBAL memory);
// Returns null on success, as the classic call does.
HGLOBAL GlobalFree(HGLOBAL memory);
