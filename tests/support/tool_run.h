#pragma once

// Running vuredare-batch, or any program, as a script would: in a working
// folder, with what it reads on standard input, to the end.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace vuredare::test {

struct ToolRun {
    int exitCode = -1; // -1 when the program did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

// The batch tool built beside the test executable.
QString batchToolPath();

// Copies the batch tool, its executable and the module it loads, into
// `folder` as they lie in the build tree, the executable in folder/bin, and
// returns the copy's executable; empty when a copy fails.
QString copyBatchToolInto(const QString& folder);

// Runs `program` in `workingFolder` (the test's own when empty) with `input`
// on its standard input, and waits for it to exit.
ToolRun runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder = {},
                   const QByteArray& input = {});

ToolRun runTool(const QStringList& arguments, const QString& workingFolder = {}, const QByteArray& input = {});

// The JSON object the tool printed; warns when it is not a JSON document.
QJsonObject jsonOf(const QByteArray& out);

} // namespace vuredare::test
