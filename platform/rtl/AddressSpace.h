// AddressSpace: a block that grows without moving.
#pragma once

#include <cstddef>

// Address space reserved in one range and made usable a part at a time, for a block that grows
// without moving (VirtualAlloc on Windows, mmap and mprotect elsewhere). ReserveAddressSpace gives
// nullptr when no free range is that large; CommitAddressSpace makes the bytes from..to of the
// range usable (zero-filled the first time) and gives false when the memory cannot be had.
void* ReserveAddressSpace(std::size_t size) noexcept;
bool CommitAddressSpace(void* range, std::size_t from, std::size_t to) noexcept;
void ReleaseAddressSpace(void* range, std::size_t size) noexcept;

// Blocks that grow step by step are best left to the process heap's own resize up to this size,
// and to a range beyond. The Windows heap moves a large block at each resize, into fresh pages: up
// to a million bytes, that costs no more than the fresh pages of a range and the copy out at the
// end. The C library's realloc grows a block in place or remaps its pages, and gives later blocks
// the pages that earlier ones freed, where each range touches fresh ones: any size would do; 8 MB
// keeps the ranges in use, and tested.
#ifdef _WIN32
inline constexpr std::size_t kLargestHeapGrowth = 1000000;
#else
inline constexpr std::size_t kLargestHeapGrowth = std::size_t{8} << 20;
#endif

// For tests: from now on, no range larger than largest bytes can be reserved, as in a process whose
// address space is fragmented; SIZE_MAX lifts the limit again. Process-wide.
void LimitAddressSpaceReservations(std::size_t largest) noexcept;

// For tests: from now on, HeapBlockAllowed refuses heap blocks larger than largest bytes to the
// blocks that grow, as the heap of a process whose address space is fragmented would refuse them
// (a large heap block is a range of its own there); SIZE_MAX lifts the limit again. Process-wide.
void LimitHeapBlocks(std::size_t largest) noexcept;
bool HeapBlockAllowed(std::size_t size) noexcept;
