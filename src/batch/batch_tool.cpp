/*
 * Runs the command-line tool from its arguments to its exit status. Help, version and rejected
 * arguments are answered at once; otherwise the inputs are prepared and passed either to the
 * convention check or to the conversion. Reports and requested text go to standard output, while
 * progress, summaries and error messages go to standard error, so a script can read the one
 * without the other. The value handed back along each path becomes the exit status.
 */
#include "batch/batch_tool.h"

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_report.h"
#include "batch/batch_runner.h"
#include "batch/convention_report.h"
#include "batch/interruption.h"
#include "batch/progress_bar.h"
#include "batch/tool_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vuredare::batch {

namespace {

// Writes and flushes; the system's reason when the stream refuses.
std::optional<QString> print(std::FILE* stream, const QByteArray& bytes)
{
    // A short count or a failed flush both count as failure: fwrite may only fill the stream's
    // buffer, so a full disk can show up as late as the flush.
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (std::fflush(stream) != 0 || written != size_t(bytes.size()))
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

void print(std::FILE* stream, const QString& text)
{
    print(stream, text.toLocal8Bit());
}

void printLine(const QString& text)
{
    print(stderr, QStringLiteral("%1: %2\n").arg(QLatin1String(kToolName), text));
}

// Prints the report on standard output; a report that cannot be written
// fails the run, as a script would otherwise read a partial one.
int printReport(const QByteArray& report, int exitCode)
{
    if (const std::optional<QString> problem = print(stdout, report)) {
        printLine(QStringLiteral("cannot write the report to standard output: ") + *problem);
        // Replaces whatever status the run had earned, even success.
        return kSomeFailed;
    }
    return exitCode;
}

int refuse(const QString& why, bool json)
{
    // Both texts go into a single arg() call, so a "%1" inside the reason is printed as it stands
    // and not filled in with the tool's name.
    print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n").arg(QLatin1String(kToolName), why));
    return json ? printReport(jsonUsageError(why), kBadUsage) : kBadUsage;
}

int runConventionCheck(const BatchOptions& options)
{
    const std::vector<CheckedMap> maps = checkConventions(options.inputs, options.recursive);
    if (options.json)
        return printReport(conventionJson(maps), conventionExitCode(maps));
    print(stdout, conventionLines(maps));
    print(stderr, conventionFailures(maps));
    return conventionExitCode(maps);
}

int runConversion(const BatchOptions& options)
{
    const std::vector<PlannedInput> planned = planBatch(options);
    // Counted on the plan, so a plan of no inputs is refused as well as one of two.
    if (options.toStandardOutput && planned.size() != 1)
        return refuse(QStringLiteral("--stdout writes the map of one input; %1 were given").arg(planned.size()),
                      options.json);
    // Declared before the signal handling, which keeps a reference to it and so must be destroyed
    // first.
    Interruption interruption;
    const InterruptSignals interruptSignals(interruption);
    ProgressBar progress(stderr);
    RunHooks hooks;
    hooks.progress = [&progress](int done, int total) { progress.show(done, total); };
    hooks.interruption = &interruption;
    hooks.processEndsAfter = true;
    const RunOutcome outcome = runBatch(planned, options, hooks);
    // The bar and the summary share standard error, so the bar is cleared before the summary is
    // printed.
    progress.clear();
    if (options.json)
        return printReport(jsonReport(outcome, options), exitCodeFor(outcome));
    print(stderr, humanSummary(outcome));
    return exitCodeFor(outcome);
}

} // namespace

int runBatchTool(const QStringList& arguments)
{
    const ToolMessages messages([](const QString& line) { print(stderr, line); });
    const CommandLine line = parseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        print(stdout, line.text);
        return kAllConverted;
    case CommandLine::Action::Reject:
        return refuse(line.text, line.options.json);
    case CommandLine::Action::Run:
        break;
    }

    BatchOptions options = line.options;
    // Must come before either run, since both work from these options; a problem here ends as a
    // usage error.
    if (const std::optional<QString> problem = prepareInputs(options))
        return refuse(*problem, options.json);
    if (options.checkConvention)
        return runConventionCheck(options);
    return runConversion(options);
}

} // namespace vuredare::batch
