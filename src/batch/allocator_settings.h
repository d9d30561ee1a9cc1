#pragma once

// How the tool sets up the C library's allocator (launcher/main.cpp applies them).
namespace vuredare::batch {

// Image buffers (a 2048 x 2048 map is 16 MiB) are mapped from the system and
// handed back when freed. By default glibc raises this threshold after the
// first such buffer is freed and then keeps later ones in per-thread pools, so
// the process would hold far more than the images in flight that the memory
// budget counts. Smaller buffers stay pooled: mapping them too costs time.
inline constexpr int kMappedAllocationBytes = 16 << 20;
// Fixing the threshold above also fixes the one for giving a pool's free top
// back at 128 KiB, so each band or encoder buffer freed would be mapped and
// zeroed again by the next, and each give-back interrupts every core the
// process runs on. glibc's own rule, twice the mapping threshold, keeps that
// from happening to the pooled sizes.
inline constexpr int kPoolTrimBytes = 2 * kMappedAllocationBytes;

} // namespace vuredare::batch
