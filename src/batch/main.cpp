#include "batch/batch_sources.h"
#include "batch/batch_tool.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Qt's own list would change the bytes of names that are not valid UTF-8.
    return vuredare::batch::runBatchTool(vuredare::batch::localArguments(argc, argv));
}
