#pragma once

#include <QStringList>

namespace vuredare::batch {

// The whole command-line program: parses the arguments (program name first,
// names kept byte for byte as localArguments() keeps them), converts, prints
// the report, and returns the exit status. Needs a QCoreApplication. The
// process is meant to end when it returns: the renderer is left to the
// system, not torn down.
int runBatchTool(const QStringList& arguments);

} // namespace vuredare::batch
