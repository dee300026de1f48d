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
