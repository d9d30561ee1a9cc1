#include "batch/batch_sources.h"
#include "batch/batch_tool.h"
#include "batch/process_exit.h"

#include <QCoreApplication>

#include <malloc.h>

// Image buffers (a 2048 x 2048 map is 16 MiB) are mapped from the system and
// handed back when freed. By default glibc raises this threshold after the
// first such buffer is freed and then keeps later ones in per-thread pools, so
// the process would hold far more than the images in flight that the memory
// budget counts. Smaller buffers stay pooled: mapping them too costs time.
constexpr int kMappedAllocationBytes = 16 << 20;
// Fixing the threshold above also fixes the one for giving a pool's free top
// back at 128 KiB, so each band or encoder buffer freed would be mapped and
// zeroed again by the next, and each give-back interrupts every core the
// process runs on. glibc's own rule, twice the mapping threshold, keeps that
// from happening to the pooled sizes.
constexpr int kPoolTrimBytes = 2 * kMappedAllocationBytes;

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, kMappedAllocationBytes);
    mallopt(M_TRIM_THRESHOLD, kPoolTrimBytes);
    QCoreApplication app(argc, argv);
    // Qt's own list would change the bytes of names that are not valid UTF-8.
    const int code = vuredare::batch::runBatchTool(vuredare::batch::localArguments(argc, argv));
    // What the tool wrote is committed: tearing down Qt, Mesa and the thread
    // pools on the way out would only cost time.
    vuredare::batch::exitBeforeTeardown(code);
}
