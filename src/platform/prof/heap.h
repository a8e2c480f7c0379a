// The heap profile: sampled memory allocations.
//
// While the sampling rate r is above 0, an allocation is sampled on average once per r bytes
// allocated by a thread (the distance to the next sample is drawn from an exponential
// distribution), with the stack that made it; a sampled block is followed until it is freed. The
// samples are summed per stack (whatever the sizes), so there are as many records as distinct
// allocating stacks.
// Covered are the program's own allocations (global operator new and delete, replaced here; not
// in sanitizer builds, whose allocator stays in place) and libcurl's and OpenSSL's, whose
// allocation hooks are installed when the program starts. The rate starts at 0 (off); then an
// allocation costs one relaxed atomic load more, and a free one more as long as no sampled block
// is alive. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace zt::platform::prof {

void SetMemProfileRate(int bytes);  // 0 or less: off
int MemProfileRate();

// The profile of the samples so far (alloc_objects, alloc_space, inuse_objects, inuse_space),
// each scaled to the allocations it stands for; gzip-compressed profile.proto.
std::string WriteHeapProfile();

namespace detail {
// The allocation behind the global operator new (a block of n bytes aligned to `align`; throws
// std::bad_alloc) and delete.
void* NewBlock(std::size_t n, std::size_t align);
void DeleteBlock(void* p);
}  // namespace detail

}  // namespace zt::platform::prof
