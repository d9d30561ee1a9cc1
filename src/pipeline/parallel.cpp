#include "pipeline/parallel.h"

namespace vuredare {

QThreadPool& pipelinePool()
{
    static QThreadPool pool;
    return pool;
}

} // namespace vuredare
