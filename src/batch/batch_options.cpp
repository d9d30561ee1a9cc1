/*
 * Turns the argument list into a CommandLine: a run with its BatchOptions filled in, a help or
 * version text, or a refusal with the reason. addOptions declares the options to a
 * QCommandLineParser; the apply functions then check the parsed values and store them in one
 * BatchOptions, returning an empty Problem on success or the message that ends the chain. The
 * order counts in two places: the preset is applied before the single settings, and the maps are
 * chosen before --stdout is checked. The setting options come from kSettingTable, so declaration,
 * help and application follow the same rows. When Qt refuses the arguments, the raw list is walked
 * again for a dashed file name and for --json.
 */
#include "batch/batch_options.h"

#include "batch/batch_sources.h"
#include "batch/memory_budget.h"
#include "pipeline/export_names.h"
#include "pipeline/presets.h"
#include "pipeline/settings.h"
#include "vuredare_build_info.h"

#include <QCommandLineParser>
#include <QThread>

#include <algorithm>

namespace vuredare::batch {

namespace {

// Bits per channel: each source's own, then those of PixelDepth in its order.
const QStringList kDepthChoices = {QStringLiteral("auto"), QStringLiteral("8"), QStringLiteral("16")};

// The largest --jobs a user may ask for; without the option, defaultJobs stays at or below
// kMostUsefulJobs instead.
constexpr int kMaxJobs = 256;
// Bounds of --memory, in MiB: below the first nothing but one small image at a
// time fits; the second is far beyond any machine's memory.
constexpr qint64 kMinMemoryMebibytes = 1;
constexpr qint64 kMaxMemoryMebibytes = qint64(1) << 30;
// Past four files at once a batch gets no faster (the encoder and the
// rasteriser already use every core) and only takes more memory.
constexpr int kMostUsefulJobs = 4;
// Help paragraphs are wrapped like QCommandLineParser's option list.
constexpr int kHelpWidth = 79;

// Long names without their dashes, used both to declare an option and to look it up. Qt answers a
// lookup of an undeclared name with a warning and "not set", so a name spelled differently in the
// two places would make the option silently do nothing.
const char* const kPresetOption = "preset";
const char* const kMapsOption = "maps";
const char* const kOutOption = "out";
const char* const kDepthOption = "depth";
const char* const kMaxSizeOption = "max-size";
const char* const kJobsOption = "jobs";
const char* const kRecursiveOption = "recursive";
const char* const kForceOption = "force";
const char* const kSkipExistingOption = "skip-existing";
const char* const kStdoutOption = "stdout";
const char* const kMemoryOption = "memory";
const char* const kJsonOption = "json";
const char* const kHelpOption = "help";
const char* const kVersionOption = "version";
const char* const kFilesFromOption = "files-from";
const char* const kShardOption = "shard";
const char* const kCheckConventionOption = "check-convention";

// Takes one byte as one character, so the constants and table texts passed here must be ASCII or
// Latin-1; UTF-8 text beyond ASCII would come out garbled.
QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// Qt's default format: at most six significant digits and no trailing zeros, so 1.0 reads "1" and
// 0.25 reads "0.25". A limit that needs more digits appears rounded in the help and in messages,
// while the check itself uses the full value.
QString number(double value)
{
    return QString::number(value);
}

QString optionName(const char* name)
{
    return QStringLiteral("--") + text(name);
}

// For error messages: auto, 8, 16 becomes "auto, 8 or 16". A single value is returned as it is and
// an empty list as an empty string; the early return also keeps last() from being called on an
// empty list.
QString oneOf(const QStringList& values)
{
    if (values.size() < 2)
        return values.join(QString());
    return values.mid(0, values.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + values.last();
}

QString quoted(const QStringList& values)
{
    QStringList out;
    for (const QString& value : values)
        out << QLatin1Char('"') + value + QLatin1Char('"');
    return out.join(QStringLiteral(", "));
}

// Fills lines greedily, breaking at spaces, and ends the paragraph with a newline. A word longer
// than the width is not split but gets a line of its own.
QString wrapped(const QString& paragraph)
{
    QString out;
    int column = 0;
    for (const QString& word : paragraph.split(QLatin1Char(' '))) {
        // The 1 is the space before the word: at column 75 a word of 3 letters ends at 79 and
        // fits, one of 4 would end at 80 and moves down. Without the test for column > 0, an
        // overlong first word would leave an empty line above it.
        if (column > 0 && column + 1 + word.size() > kHelpWidth) {
            out += QLatin1Char('\n');
            column = 0;
        } else if (column > 0) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += int(word.size());
    }
    return out + QLatin1Char('\n');
}

// 2 threads give 2 jobs and 16 give 4; the lower bound keeps the count at 1 or more whatever Qt
// reports.
int defaultJobs()
{
    return std::clamp(QThread::idealThreadCount(), 1, kMostUsefulJobs);
}

// Keeps the order of info.choices, because applySetting uses the position of a word in this list
// as an index into the choices.
QStringList wordsOf(const SettingInfo& info)
{
    QStringList words;
    for (const SettingChoice& choice : info.choices)
        words << text(choice.word);
    return words;
}

// The word of the choice that holds `value`.
QString wordFor(const SettingInfo& info, double value)
{
    // The doubles are compared exactly, so a default must equal one of the table's values; one
    // that matches none would show an empty default in the help.
    for (const SettingChoice& choice : info.choices)
        if (choice.value == value)
            return text(choice.word);
    return {};
}

// A setting as an option: a number within the range of the app's slider, one
// of the words of its choices, or a switch that is off unless given. Its
// default is the setting's value in fresh Settings.
QCommandLineOption settingOption(const SettingRow& row)
{
    const SettingInfo& info = *row.info;
    Settings defaults;
    const double value = settingValue(row, defaults);
    switch (info.control) {
    case SettingControl::slider: {
        // The same range that applySetting checks against, so the help states the limits that are
        // enforced.
        const SettingRange range = info.commandLineRange();
        return {text(info.option),
                QStringLiteral("%1, %2 to %3 (default %4).")
                    .arg(text(info.help), number(range.minimum), number(range.maximum), number(value)),
                QStringLiteral("value")};
    }
    case SettingControl::dropDown:
    case SettingControl::chips:
        return {text(info.option),
                QStringLiteral("%1: %2 (default %3).")
                    .arg(text(info.help), wordsOf(info).join(QLatin1Char('|')), wordFor(info, value)),
                QStringLiteral("word")};
    case SettingControl::switchRow:
        break;
    }
    // Without a value name Qt treats the option as a plain flag; the value name passed last in the
    // cases above is what makes those options take an argument.
    return {text(info.option), text(info.help) + QStringLiteral(" Off by default.")};
}

// Also fills the probe parser of takesValue, so both parsers agree on which options take a value.
// Qt refuses to add a name that is already in use and the result is not looked at here, so option
// names in kSettingTable must differ from the fixed ones.
void addOptions(QCommandLineParser& parser)
{
    parser.addPositionalArgument(QStringLiteral("INPUT"),
                                 QStringLiteral("An image file, a folder of images, or - for an image on standard "
                                                "input."),
                                 QStringLiteral("INPUT..."));
    parser.addOption({text(kPresetOption),
                      QStringLiteral("Start from a quick preset (%1) or a photo preset (%2). A photo preset turns "
                                     "photo prep on.")
                          .arg(quoted(quickPresetNames()), quoted(photoPresetNames())),
                      QStringLiteral("name")});
    // A row without an option name is a setting that the command line does not offer;
    // applySettings skips the same rows.
    for (const SettingRow& row : kSettingTable)
        if (row.info->option)
            parser.addOption(settingOption(row));
    parser.addOption({text(kMapsOption),
                      QStringLiteral("Maps to write, comma-separated: normal, height (default normal,height)."),
                      QStringLiteral("list")});
    parser.addOption({text(kOutOption),
                      QStringLiteral("Folder for the maps, made if missing (default: beside each input; with "
                                     "--recursive, subfolders are kept below it)."),
                      QStringLiteral("dir")});
    parser.addOption({text(kDepthOption),
                      QStringLiteral("Bits per channel of the PNG files: %1 (default auto: 16 for 16-bit sources, "
                                     "8 for the rest).")
                          .arg(kDepthChoices.join(QLatin1Char('|'))),
                      QStringLiteral("bits")});
    // The text holds %2 twice, and the one arg call for it fills both places.
    parser.addOption({text(kMaxSizeOption),
                      QStringLiteral("Scale sources whose longer side exceeds N pixels down to N, as the app keeps "
                                     "its working image at %1; 1 to %2 (default %2: every source keeps its size).")
                          .arg(kMaxImageSide)
                          .arg(kMaxSourceSide),
                      QStringLiteral("N")});
    parser.addOption({text(kRecursiveOption), QStringLiteral("Also take the images in the subfolders of a folder.")});
    parser.addOption({text(kFilesFromOption),
                      QStringLiteral("Also take the inputs listed in this file, one a line or NUL-separated as "
                                     "find -print0 writes them (-: the list is read from standard input)."),
                      QStringLiteral("file")});
    parser.addOption({text(kShardOption), QStringLiteral("Convert only part I of N of the inputs, 1 <= I <= N (see below)."),
                      QStringLiteral("I/N")});
    parser.addOption({text(kForceOption), QStringLiteral("Replace maps that already exist (default: such an input "
                                                         "is reported as failed and nothing is replaced).")});
    parser.addOption({text(kSkipExistingOption),
                      QStringLiteral("Skip, as up to date, an input whose maps exist, are newer than it and were "
                                     "made with the same settings (each map records them); the other inputs follow "
                                     "the --force rule.")});
    parser.addOption(
        {text(kJsonOption), QStringLiteral("Print a JSON report on standard output (also for a bad command line or an "
                                           "interrupted run).")});
    parser.addOption(
        {text(kStdoutOption), QStringLiteral("Write the PNG of the one map (--maps normal or --maps height) of the one "
                                             "INPUT to standard output.")});
    parser.addOption({text(kMemoryOption),
                      QStringLiteral("Memory for the images worked on at once, in MiB (default: half of the "
                                     "machine's memory, %1). An image that needs more runs alone.")
                          .arg(defaultMemoryBudget() / kBytesPerMebibyte),
                      QStringLiteral("MB")});
    // Two spellings of one option: a lookup by the long name also finds -j.
    parser.addOption({{QStringLiteral("j"), text(kJobsOption)},
                      QStringLiteral("Files worked on at once, 1 to %1 (default %2: more are no faster, since each file's "
                                     "work already uses every CPU thread).")
                          .arg(kMaxJobs)
                          .arg(defaultJobs()),
                      QStringLiteral("n")});
    parser.addOption({text(kCheckConventionOption),
                      QStringLiteral("Make no maps: say for each INPUT normal map whether its green channel looks "
                                     "OpenGL (Y+) or DirectX (Y-), one line per file (with --json, a JSON report). "
                                     "Takes only --json, --recursive and --files-from.")});
    // Help and version are ordinary flags, answered by parseCommandLine, because parse(), unlike
    // process(), neither prints a text nor ends the program.
    parser.addOption({{QStringLiteral("h"), text(kHelpOption)}, QStringLiteral("Show this help.")});
    parser.addOption({text(kVersionOption), QStringLiteral("Show the version.")});
}

QString helpText(const QCommandLineParser& parser)
{
    // Qt's first line names the program by the path it was started with.
    const QString optionList = parser.helpText().section(QLatin1Char('\n'), 1);
    // arg applies to the usage line alone, before the option list is appended, so a percent sign
    // in the list is not taken for a placeholder.
    return QStringLiteral("Usage: %1 [options] INPUT...\n").arg(QLatin1String(kToolName)) + optionList + QLatin1Char('\n')
         + wrapped(QStringLiteral("Each input's maps are named after it, its name kept as it is but for the "
                                  "extension: brick.png gives brick_normal.png and brick_height.png, and "
                                  "\"old wall.jpg\" gives \"old wall_normal.png\"."))
         + wrapped(QStringLiteral("--shard I/N sorts the inputs (the files found in folders included) by name, byte "
                                  "for byte, and takes every N-th, starting with the I-th: N runs given the same "
                                  "inputs and I = 1 to N convert each input exactly once."))
         + wrapped(QStringLiteral("Every argument after -- is an input: -- -dash.png names a file whose name begins "
                                  "with \"-\"."))
         + wrapped(QStringLiteral("Options given on the command line override the preset's values, whatever their "
                                  "order."))
         + wrapped(QStringLiteral("Ctrl+C stops the run: the maps being written are finished, the rest is "
                                  "reported as not done, and --skip-existing later converts only those; a second "
                                  "Ctrl+C ends it at once."))
         + wrapped(QStringLiteral("Exit status: 0 every input converted or up to date; 1 some inputs failed (each "
                                  "is reported and the others are still converted) or the report could not be "
                                  "written; 2 bad command line (nothing is done); 130 interrupted by Ctrl+C."));
}

// Leaves the options at their defaults. The callers set options.json afterwards, which decides the
// form in which the refusal is reported.
CommandLine rejection(const QString& why)
{
    CommandLine line;
    line.action = CommandLine::Action::Reject;
    line.text = why;
    return line;
}

using Problem = std::optional<QString>;

// A quick preset replaces the generator settings as a whole and leaves photo prep alone; a photo
// preset replaces the prep settings, turns photo prep on and leaves the generator alone. Quick
// names are tried first, so they would win if a name were in both lists.
Problem applyPreset(const QCommandLineParser& parser, Settings& settings)
{
    if (!parser.isSet(text(kPresetOption)))
        return std::nullopt;
    const QString name = parser.value(text(kPresetOption));
    if (const std::optional<NormalSettings> quick = quickPreset(name)) {
        settings.generator = *quick;
        return std::nullopt;
    }
    if (const std::optional<PhotoPrepSettings> photo = photoPreset(name)) {
        settings.photoPrep = true;
        settings.prep = *photo;
        return std::nullopt;
    }
    return QStringLiteral("--preset: unknown preset \"%1\"; the presets are %2")
        .arg(name, quoted(quickPresetNames() + photoPresetNames()));
}

// The index of the option's value among `allowed`, or why it is refused.
Result<int> choice(const QCommandLineParser& parser, const char* name, const QStringList& allowed)
{
    // For an option given more than once Qt returns the last value, so the earlier ones are not
    // checked. The comparison is exact, letter case included: "Auto" is refused where "auto" is
    // allowed.
    const QString value = parser.value(text(name));
    const int index = int(allowed.indexOf(value));
    if (index < 0)
        return Result<int>::failure(
            QStringLiteral("%1: \"%2\" is not allowed; use %3").arg(optionName(name), value, oneOf(allowed)));
    return index;
}

// Returns before touching the settings when the option is absent, which is what lets a preset's
// value stand.
Problem applySetting(const QCommandLineParser& parser, const SettingRow& row, Settings& settings)
{
    const SettingInfo& info = *row.info;
    if (!parser.isSet(text(info.option)))
        return std::nullopt;
    switch (info.control) {
    case SettingControl::switchRow:
        // A switch takes no value, so giving it can turn a setting on but not off.
        storeSetting(row, settings, 1);
        return std::nullopt;
    case SettingControl::dropDown:
    case SettingControl::chips: {
        const Result<int> index = choice(parser, info.option, wordsOf(info));
        if (!index.ok())
            return index.error();
        // The index is in range because choice searched the words of these same choices, in the
        // same order.
        storeSetting(row, settings, info.choices[size_t(index.value())].value);
        return std::nullopt;
    }
    case SettingControl::slider:
        break;
    }
    const QString value = parser.value(text(info.option));
    const SettingRange range = info.commandLineRange();
    bool isNumber = false;
    // Reads the number in the C locale whatever the user's own is: "0.5" is a number, "0,5" is
    // not.
    const double parsed = value.toDouble(&isNumber);
    // Written so that NaN fails too.
    if (!isNumber || !(parsed >= range.minimum && parsed <= range.maximum))
        return QStringLiteral("%1: \"%2\" is not allowed; the range is %3 to %4")
            .arg(optionName(info.option), value, number(range.minimum), number(range.maximum));
    storeSetting(row, settings, parsed);
    return std::nullopt;
}

Problem applySettings(const QCommandLineParser& parser, Settings& settings)
{
    // The preset first, so that every explicit option overrides it.
    if (Problem problem = applyPreset(parser, settings))
        return problem;
    // Goes in table order, so of several bad values the one whose row comes first is reported, not
    // the one typed first.
    for (const SettingRow& row : kSettingTable)
        if (row.info->option)
            if (Problem problem = applySetting(parser, row, settings))
                return problem;
    return std::nullopt;
}

Problem applyMaps(const QCommandLineParser& parser, BatchOptions& options)
{
    if (!parser.isSet(text(kMapsOption)))
        return std::nullopt;
    // Both maps are on by default; once --maps is given, the list alone decides.
    options.writeNormal = options.writeHeight = false;
    // Splitting an empty value gives one empty word, which is refused below, so at least one map
    // is chosen on success. Spaces around a word are ignored and a repeated word changes nothing.
    for (const QString& word : parser.value(text(kMapsOption)).split(QLatin1Char(','))) {
        if (word.trimmed() == mapWord(true))
            options.writeNormal = true;
        else if (word.trimmed() == mapWord(false))
            options.writeHeight = true;
        else
            return QStringLiteral("--maps: \"%1\" is not a map; use normal, height or normal,height").arg(word);
    }
    return std::nullopt;
}

// The map goes where the report and other maps would go, so those are refused.
Problem applyStandardOutput(const QCommandLineParser& parser, BatchOptions& options)
{
    if (!parser.isSet(text(kStdoutOption)))
        return std::nullopt;
    // Relies on applyMaps having run. Both flags start as true, so --stdout without --maps is
    // refused here as well.
    if (options.writeNormal && options.writeHeight)
        return QStringLiteral("--stdout writes one map: choose it with --maps normal or --maps height");
    for (const char* other : {kOutOption, kJsonOption, kSkipExistingOption})
        if (parser.isSet(text(other)))
            return QStringLiteral("--stdout does not take %1: the map goes to standard output").arg(optionName(other));
    options.toStandardOutput = true;
    return std::nullopt;
}

Problem applyOutput(const QCommandLineParser& parser, BatchOptions& options)
{
    if (parser.isSet(text(kOutOption))) {
        // An empty name, as from a quoted shell variable that is unset, is reported instead of
        // being passed on as the output folder.
        const QString dir = parser.value(text(kOutOption));
        if (dir.isEmpty())
            return QStringLiteral("--out: the folder name is empty");
        options.outDir = dir;
    }
    if (parser.isSet(text(kDepthOption))) {
        const Result<int> depth = choice(parser, kDepthOption, kDepthChoices);
        if (!depth.ok())
            return depth.error();
        // Index 0 is "auto" and leaves depth empty, which means each source's own depth; 1 is "8"
        // and 2 is "16". Reordering kDepthChoices would change these meanings.
        if (depth.value() > 0)
            options.depth = depth.value() == 1 ? PixelDepth::Bits8 : PixelDepth::Bits16;
    }
    if (parser.isSet(text(kMaxSizeOption))) {
        const QString value = parser.value(text(kMaxSizeOption));
        bool isNumber = false;
        // toInt also reports failure for a number too large for an int, so such input gets the
        // range message rather than a wrapped value.
        const int side = value.toInt(&isNumber);
        if (!isNumber || side < 1 || side > kMaxSourceSide)
            return QStringLiteral("--max-size: \"%1\" is not allowed; the range is 1 to %2").arg(value).arg(kMaxSourceSide);
        options.maxSize = side;
    }
    options.recursive = parser.isSet(text(kRecursiveOption));
    options.force = parser.isSet(text(kForceOption));
    options.skipExisting = parser.isSet(text(kSkipExistingOption));
    options.json = parser.isSet(text(kJsonOption));
    return applyStandardOutput(parser, options);
}

Problem applyJobs(const QCommandLineParser& parser, BatchOptions& options)
{
    // Set before looking for the option, since BatchOptions itself starts with a single job.
    options.jobs = defaultJobs();
    if (!parser.isSet(text(kJobsOption)))
        return std::nullopt;
    const QString value = parser.value(text(kJobsOption));
    bool isNumber = false;
    const int jobs = value.toInt(&isNumber);
    if (!isNumber || jobs < 1 || jobs > kMaxJobs)
        return QStringLiteral("--jobs: \"%1\" is not allowed; the range is 1 to %2").arg(value).arg(kMaxJobs);
    options.jobs = jobs;
    return std::nullopt;
}

Problem applyMemory(const QCommandLineParser& parser, BatchOptions& options)
{
    // BatchOptions starts with a budget of 0, so the default has to be filled in here even when
    // the option is absent.
    options.memoryBudget = defaultMemoryBudget();
    if (!parser.isSet(text(kMemoryOption)))
        return std::nullopt;
    const QString value = parser.value(text(kMemoryOption));
    bool isNumber = false;
    const qint64 mebibytes = value.toLongLong(&isNumber);
    if (!isNumber || mebibytes < kMinMemoryMebibytes || mebibytes > kMaxMemoryMebibytes)
        return QStringLiteral("--memory: \"%1\" is not allowed; give MiB from %2 to %3")
            .arg(value)
            .arg(kMinMemoryMebibytes)
            .arg(kMaxMemoryMebibytes);
    // Cannot overflow: the largest value accepted, 2^30 MiB, is 2^50 bytes, well within a qint64.
    options.memoryBudget = mebibytes * kBytesPerMebibyte;
    return std::nullopt;
}

Problem applyShard(const QCommandLineParser& parser, BatchOptions& options)
{
    if (!parser.isSet(text(kShardOption)))
        return std::nullopt;
    const QString value = parser.value(text(kShardOption));
    const QStringList parts = value.split(QLatin1Char('/'));
    bool indexIsNumber = false;
    bool countIsNumber = false;
    // Unless there are exactly two parts, both flags stay false and the value is refused: "3/4"
    // gives index 3 and count 4, while "3" and "1/2/3" fail.
    const Shard shard{parts.size() == 2 ? parts[0].toInt(&indexIsNumber) : 0,
                      parts.size() == 2 ? parts[1].toInt(&countIsNumber) : 0};
    // The count needs no lower bound of its own: an index of at least 1 that does not exceed the
    // count implies a count of at least 1. "0/4" fails here, and the message explains how to shift
    // an index that counts from 0.
    if (!indexIsNumber || !countIsNumber || shard.index < 1 || shard.index > shard.count)
        return QStringLiteral("--shard: \"%1\" is not allowed; use I/N with I from 1 to N (add 1 to an index that "
                              "counts from 0)")
            .arg(value);
    options.shard = shard;
    return std::nullopt;
}

// Shared by the normal run and the convention check. The check has already refused --shard by
// then, so the applyShard call at the end changes nothing for it.
Problem applyInputs(const QCommandLineParser& parser, BatchOptions& options)
{
    if (parser.isSet(text(kFilesFromOption))) {
        const QString list = parser.value(text(kFilesFromOption));
        if (list.isEmpty())
            return QStringLiteral("--files-from: the file name is empty");
        options.filesFrom = list;
    }
    options.inputs = parser.positionalArguments();
    if (options.inputs.isEmpty() && !options.filesFrom)
        return QStringLiteral("no INPUT given: name at least one image file or folder, or a list with --files-from");
    const QString standardInput = QLatin1String(kStandardInputArgument);
    // An absent list compares unequal to any string, so this holds only when --files-from was
    // given as "-". Standard input can be read just once, so the list and an image cannot share
    // it.
    if (options.filesFrom == standardInput && options.inputs.contains(standardInput))
        return QStringLiteral("standard input cannot hold both the --files-from list and an image (-)");
    return applyShard(parser, options);
}

// Whether the option, as typed, takes the next argument as its value.
bool takesValue(const QString& option)
{
    // Tries the option on a fresh parser, followed by a dummy word. After --jobs the word is
    // swallowed as its value and no positional argument is left; after --force it remains as one,
    // so the answer is false. An unknown option makes the parse fail, which also gives false.
    // Builds the whole option set per call, which is acceptable because it is used only after a
    // failed parse.
    QCommandLineParser probe;
    addOptions(probe);
    return probe.parse({text(kToolName), option, QStringLiteral("value")}) && probe.positionalArguments().isEmpty();
}

// The argument that Qt read as a run of unknown one-letter options, when it is
// rather a file whose name begins with a dash ("-dash.png").
std::optional<QString> dashedFileName(const QStringList& arguments, const QStringList& unknownOptions)
{
    const auto unknown = [&](QChar letter) { return unknownOptions.contains(QString(letter)); };
    // Starts at 1 to pass over the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--"))
            break;
        // Plain names and a lone "-", which stands for standard input, are not options.
        if (argument.size() < 2 || argument[0] != QLatin1Char('-'))
            continue;
        const bool longOption = argument[1] == QLatin1Char('-');
        // Qt reads -dash.png as the letters d, a, s and so on; d is not declared, so the argument
        // is taken for a file name. An unknown option with two dashes is left to Qt's own message.
        if (!longOption && std::any_of(argument.begin() + 1, argument.end(), unknown))
            return argument;
        const QString name = longOption ? argument.section(QLatin1Char('='), 0, 0) : argument.left(2);
        // -j4 and --jobs=4 carry their value, so the next argument is examined by itself; after -j
        // or --jobs alone it is skipped, so in "-j -x.png" the second word counts as the value and
        // not as a file.
        const bool valueInline = longOption ? argument.contains(QLatin1Char('=')) : argument.size() > 2;
        if (!valueInline && takesValue(name))
            ++i; // its value, whatever it looks like
    }
    return std::nullopt;
}

// Whether --json is among the options, even on a command line that is
// refused: its report then says so.
bool asksForJson(const QStringList& arguments)
{
    const QString json = optionName(kJsonOption);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--"))
            break;
        // Arguments that are values were skipped below, so in "--out --json" the second word does
        // not count as the option.
        if (argument == json)
            return true;
        const bool longOption = argument.startsWith(QStringLiteral("--"));
        const bool valueInline = longOption ? argument.contains(QLatin1Char('=')) : argument.size() > 2;
        // A lone "-" gets here too; the probe reads it as a positional argument, so nothing is
        // skipped after it.
        if (argument.startsWith(QLatin1Char('-')) && !valueInline && takesValue(argument))
            ++i; // its value, whatever it looks like
    }
    return false;
}

// Prefers advice on naming the file over Qt's complaint about unknown letters: for -dash.png it
// suggests ./-dash.png or -- -dash.png. Without such an argument Qt's error text is used.
QString parseError(const QCommandLineParser& parser, const QStringList& arguments)
{
    const std::optional<QString> file = dashedFileName(arguments, parser.unknownOptionNames());
    if (!file)
        return parser.errorText();
    const QString name = readableName(*file);
    return QStringLiteral("%1 is not an option; to name a file that begins with \"-\", use ./%1 or -- %1").arg(name);
}

// Stops at the first problem, so this order decides which of several is reported. applyMaps must
// stay before applyOutput, whose last step checks --stdout against the chosen maps.
Problem applyAll(const QCommandLineParser& parser, BatchOptions& options)
{
    if (Problem problem = applySettings(parser, options.settings))
        return problem;
    if (Problem problem = applyMaps(parser, options))
        return problem;
    if (Problem problem = applyOutput(parser, options))
        return problem;
    if (Problem problem = applyInputs(parser, options))
        return problem;
    if (Problem problem = applyMemory(parser, options))
        return problem;
    return applyJobs(parser, options);
}

// The convention check reads its inputs and nothing else: an option that
// shapes maps would silently do nothing, so it is refused.
Problem applyCheckConvention(const QCommandLineParser& parser, BatchOptions& options)
{
    const QStringList allowed = {text(kCheckConventionOption), text(kJsonOption), text(kRecursiveOption),
                                 text(kFilesFromOption)};
    // Qt lists the names as they were typed, so -j 2 appears as "j" and gets one dash in the
    // message, while --jobs gets two.
    for (const QString& name : parser.optionNames())
        if (!allowed.contains(name))
            return QStringLiteral("%1 makes no maps, so it does not take %2%3")
                .arg(optionName(kCheckConventionOption), name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                     name);
    // applyMemory and applyJobs are not run on this path, so the options keep a budget of 0 and
    // one job.
    options.checkConvention = true;
    options.json = parser.isSet(text(kJsonOption));
    options.recursive = parser.isSet(text(kRecursiveOption));
    return applyInputs(parser, options);
}

} // namespace

// Help goes before version, and both before the values are checked, so --help works beside a value
// out of range. An argument that Qt cannot parse is refused even before that.
CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    // wrapped ends with a newline, which chopped removes because the description is placed into
    // Qt's own help layout.
    parser.setApplicationDescription(
        wrapped(QStringLiteral("Turns height maps and photos into normal maps and height maps, file for file as "
                               "the Vuredare app exports them. Needs no display."))
            .chopped(1));
    addOptions(parser);
    if (!parser.parse(arguments)) {
        CommandLine line = rejection(parseError(parser, arguments));
        line.options.json = asksForJson(arguments);
        return line;
    }
    if (parser.isSet(text(kHelpOption))) {
        CommandLine help;
        help.action = CommandLine::Action::ShowHelp;
        help.text = helpText(parser);
        return help;
    }
    if (parser.isSet(text(kVersionOption))) {
        CommandLine version;
        version.action = CommandLine::Action::ShowVersion;
        version.text = QStringLiteral("%1 %2\n").arg(QLatin1String(kToolName), QLatin1String(kVersion));
        return version;
    }
    CommandLine line;
    const bool checkOnly = parser.isSet(text(kCheckConventionOption));
    // The options are filled in place and may be half done when a problem turns up, so the refusal
    // is built as a new CommandLine and line is dropped.
    if (Problem problem = checkOnly ? applyCheckConvention(parser, line.options) : applyAll(parser, line.options)) {
        CommandLine refused = rejection(*problem);
        // The parse succeeded here, so the parser can be asked directly, without walking the raw
        // arguments as asksForJson does.
        refused.options.json = parser.isSet(text(kJsonOption));
        return refused;
    }
    return line;
}

} // namespace vuredare::batch
