#include "batch/batch_sources.h"
#include "batch/batch_tool.h"
#include "batch/process_exit.h"
#include "batch/tool_entry.h"

#include <QCoreApplication>

int vuredare_batch_tool_main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Qt's own list would change the bytes of names that are not valid UTF-8.
    const int code = vuredare::batch::runBatchTool(vuredare::batch::localArguments(argc, argv));
    // What the tool wrote is committed: tearing down Qt, Mesa and the thread
    // pools on the way out would only cost time.
    vuredare::batch::exitBeforeTeardown(code);
}
