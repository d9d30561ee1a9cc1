#include "batch/batch_tool.h"

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_report.h"
#include "batch/batch_runner.h"
#include "batch/convention_report.h"
#include "batch/progress_bar.h"

#include <QElapsedTimer>

#include <cstdio>

namespace vuredare::batch {

namespace {

void print(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void print(std::FILE* stream, const QString& text)
{
    print(stream, text.toLocal8Bit());
}

int refuse(const QString& why)
{
    print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n").arg(QLatin1String(kToolName), why));
    return kBadUsage;
}

int runConventionCheck(const BatchOptions& options)
{
    const std::vector<CheckedMap> maps = checkConventions(options.inputs, options.recursive);
    if (options.json) {
        print(stdout, conventionJson(maps));
    } else {
        print(stdout, conventionLines(maps));
        print(stderr, conventionFailures(maps));
    }
    return conventionExitCode(maps);
}

} // namespace

int runBatchTool(const QStringList& arguments)
{
    const CommandLine line = parseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        print(stdout, line.text);
        return kAllConverted;
    case CommandLine::Action::Reject:
        return refuse(line.text);
    case CommandLine::Action::Run:
        break;
    }

    QElapsedTimer clock;
    clock.start();
    BatchOptions options = line.options;
    if (const std::optional<QString> problem = prepareInputs(options))
        return refuse(*problem);
    if (options.checkConvention)
        return runConventionCheck(options);
    ProgressBar progress(stderr);
    const std::vector<FileReport> reports = runBatch(planBatch(options), options,
                                                     [&progress](int done, int total) { progress.show(done, total); });
    progress.clear();
    if (options.json)
        print(stdout, jsonReport(reports, clock.elapsed()));
    else
        print(stderr, humanSummary(reports, clock.elapsed()));
    return exitCodeFor(reports);
}

} // namespace vuredare::batch
