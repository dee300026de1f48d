/*
 * Reserves, commits and releases address ranges through the platform's virtual memory calls, and
 * holds two process-wide limits that tests lower to imitate a fragmented address space.
 * ReserveAddressSpace enforces its limit itself; HeapBlockAllowed only reports on the heap limit
 * for callers to obey.
 */
#include "AddressSpace.h"

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
// SIZE_MAX means no limit; the atomics let a test change a limit while other threads read it.
std::atomic<std::size_t> largestReservation{SIZE_MAX};
std::atomic<std::size_t> largestHeapBlock{SIZE_MAX};
}

void LimitAddressSpaceReservations(std::size_t largest) noexcept { largestReservation = largest; }

void LimitHeapBlocks(std::size_t largest) noexcept { largestHeapBlock = largest; }

bool HeapBlockAllowed(std::size_t size) noexcept { return size <= largestHeapBlock; }

void* ReserveAddressSpace(std::size_t size) noexcept {
  if (size > largestReservation) return nullptr;
#ifdef _WIN32
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
  void* range = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return range == MAP_FAILED ? nullptr : range;
#endif
}

bool CommitAddressSpace(void* range, std::size_t from, std::size_t to) noexcept {
  if (to <= from) return true;
  char* const base = static_cast<char*>(range);
#ifdef _WIN32
  return VirtualAlloc(base + from, to - from, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
  // mprotect takes whole pages; the page that holds from may be usable already.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds down to the page start: with 4096-byte pages, from 5000 gives first 4096.
  const std::size_t first = from / page * page;
  return mprotect(base + first, to - first, PROT_READ | PROT_WRITE) == 0;
#endif
}

void ReleaseAddressSpace(void* range, std::size_t size) noexcept {
  if (!range) return;
#ifdef _WIN32
  (void)size;
  // MEM_RELEASE frees the whole reservation and requires size 0, so size goes unused here.
  VirtualFree(range, 0, MEM_RELEASE);
#else
  munmap(range, size);
#endif
}
