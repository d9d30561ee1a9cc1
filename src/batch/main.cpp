#include "batch/batch_tool.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return vuredare::batch::runBatchTool(QCoreApplication::arguments());
}
