#include "batch/batch_options.h"

#include "pipeline/presets.h"
#include "pipeline/settings.h"

#include <QCommandLineParser>
#include <QThread>

#include <algorithm>

namespace vuredare::batch {

QString mapWord(bool normal)
{
    return normal ? QStringLiteral("normal") : QStringLiteral("height");
}

namespace {

// Bits per channel, in the order of PixelDepth.
const QStringList kDepthBits = {QStringLiteral("8"), QStringLiteral("16")};

constexpr int kMaxJobs = 256;
// Help paragraphs are wrapped like QCommandLineParser's option list.
constexpr int kHelpWidth = 79;

const char* const kPresetOption = "preset";
const char* const kMapsOption = "maps";
const char* const kOutOption = "out";
const char* const kDepthOption = "depth";
const char* const kJobsOption = "jobs";
const char* const kRecursiveOption = "recursive";
const char* const kForceOption = "force";
const char* const kJsonOption = "json";
const char* const kHelpOption = "help";

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

QString number(double value) { return QString::number(value); }

QString optionName(const char* name) { return QStringLiteral("--") + text(name); }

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

QString wrapped(const QString& paragraph)
{
    QString out;
    int column = 0;
    for (const QString& word : paragraph.split(QLatin1Char(' '))) {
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

int defaultJobs() { return std::clamp(QThread::idealThreadCount(), 1, kMaxJobs); }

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
    case SettingControl::slider:
        return {text(info.option),
                QStringLiteral("%1, %2 to %3 (default %4).")
                    .arg(text(info.help), number(info.minimum), number(info.maximum), number(value)),
                QStringLiteral("value")};
    case SettingControl::dropDown:
    case SettingControl::chips:
        return {text(info.option),
                QStringLiteral("%1: %2 (default %3).")
                    .arg(text(info.help), wordsOf(info).join(QLatin1Char('|')), wordFor(info, value)),
                QStringLiteral("word")};
    case SettingControl::switchRow:
        break;
    }
    return {text(info.option), text(info.help) + QStringLiteral(" Off by default.")};
}

void addOptions(QCommandLineParser& parser)
{
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("An image file, or a folder of images."),
                                 QStringLiteral("INPUT..."));
    parser.addOption({text(kPresetOption),
                      QStringLiteral("Start from a quick preset (%1) or a photo preset (%2). A photo preset turns "
                                     "photo prep on.")
                          .arg(quoted(quickPresetNames()), quoted(photoPresetNames())),
                      QStringLiteral("name")});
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
                      QStringLiteral("Bits per channel of the PNG files: %1 (default 8).").arg(kDepthBits.join(QLatin1Char('|'))),
                      QStringLiteral("bits")});
    parser.addOption({text(kRecursiveOption), QStringLiteral("Also take the images in the subfolders of a folder.")});
    parser.addOption({text(kForceOption), QStringLiteral("Replace maps that already exist (default: such an input "
                                                         "is reported as failed and nothing is replaced).")});
    parser.addOption({text(kJsonOption), QStringLiteral("Print a JSON report on standard output.")});
    parser.addOption({{QStringLiteral("j"), text(kJobsOption)},
                      QStringLiteral("Files worked on at once, 1 to %1 (default: the number of CPU threads, %2).")
                          .arg(kMaxJobs)
                          .arg(defaultJobs()),
                      QStringLiteral("n")});
    parser.addOption({{QStringLiteral("h"), text(kHelpOption)}, QStringLiteral("Show this help.")});
}

QString helpText(const QCommandLineParser& parser)
{
    // Qt's first line names the program by the path it was started with.
    const QString optionList = parser.helpText().section(QLatin1Char('\n'), 1);
    return QStringLiteral("Usage: %1 [options] INPUT...\n").arg(QLatin1String(kToolName)) + optionList
         + QLatin1Char('\n')
         + wrapped(QStringLiteral("Each input's maps are named as the app names its exports, from the input's file "
                                  "name: brick.png gives brick_normal.png and brick_height.png."))
         + wrapped(QStringLiteral("Options given on the command line override the preset's values, whatever their "
                                  "order."))
         + wrapped(QStringLiteral("Exit status: 0 every input converted; 1 some inputs failed (each is reported "
                                  "and the others are still converted); 2 bad command line (nothing is done)."));
}

CommandLine rejection(const QString& why)
{
    CommandLine line;
    line.action = CommandLine::Action::Reject;
    line.text = why;
    return line;
}

using Problem = std::optional<QString>;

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
    const QString value = parser.value(text(name));
    const int index = int(allowed.indexOf(value));
    if (index < 0)
        return Result<int>::failure(
            QStringLiteral("%1: \"%2\" is not allowed; use %3").arg(optionName(name), value, oneOf(allowed)));
    return index;
}

Problem applySetting(const QCommandLineParser& parser, const SettingRow& row, Settings& settings)
{
    const SettingInfo& info = *row.info;
    if (!parser.isSet(text(info.option)))
        return std::nullopt;
    switch (info.control) {
    case SettingControl::switchRow:
        storeSetting(row, settings, 1);
        return std::nullopt;
    case SettingControl::dropDown:
    case SettingControl::chips: {
        const Result<int> index = choice(parser, info.option, wordsOf(info));
        if (!index.ok())
            return index.error();
        storeSetting(row, settings, info.choices[size_t(index.value())].value);
        return std::nullopt;
    }
    case SettingControl::slider:
        break;
    }
    const QString value = parser.value(text(info.option));
    bool isNumber = false;
    const double parsed = value.toDouble(&isNumber);
    // Written so that NaN fails too.
    if (!isNumber || !(parsed >= info.minimum && parsed <= info.maximum))
        return QStringLiteral("%1: \"%2\" is not allowed; the range is %3 to %4")
            .arg(optionName(info.option), value, number(info.minimum), number(info.maximum));
    storeSetting(row, settings, parsed);
    return std::nullopt;
}

Problem applySettings(const QCommandLineParser& parser, Settings& settings)
{
    // The preset first, so that every explicit option overrides it.
    if (Problem problem = applyPreset(parser, settings))
        return problem;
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
    options.writeNormal = options.writeHeight = false;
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

Problem applyOutput(const QCommandLineParser& parser, BatchOptions& options)
{
    if (parser.isSet(text(kOutOption))) {
        const QString dir = parser.value(text(kOutOption));
        if (dir.isEmpty())
            return QStringLiteral("--out: the folder name is empty");
        options.outDir = dir;
    }
    if (parser.isSet(text(kDepthOption))) {
        const Result<int> depth = choice(parser, kDepthOption, kDepthBits);
        if (!depth.ok())
            return depth.error();
        options.depth = depth.value() == 0 ? PixelDepth::Bits8 : PixelDepth::Bits16;
    }
    options.recursive = parser.isSet(text(kRecursiveOption));
    options.force = parser.isSet(text(kForceOption));
    options.json = parser.isSet(text(kJsonOption));
    return std::nullopt;
}

Problem applyJobs(const QCommandLineParser& parser, BatchOptions& options)
{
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

Problem applyAll(const QCommandLineParser& parser, BatchOptions& options)
{
    if (Problem problem = applySettings(parser, options.settings))
        return problem;
    if (Problem problem = applyMaps(parser, options))
        return problem;
    if (Problem problem = applyOutput(parser, options))
        return problem;
    return applyJobs(parser, options);
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        wrapped(QStringLiteral("Turns height maps and photos into normal maps and height maps, file for file as "
                               "the Vuredare app exports them. Needs no display."))
            .chopped(1));
    addOptions(parser);
    if (!parser.parse(arguments))
        return rejection(parser.errorText());
    if (parser.isSet(text(kHelpOption))) {
        CommandLine help;
        help.action = CommandLine::Action::ShowHelp;
        help.text = helpText(parser);
        return help;
    }
    CommandLine line;
    if (Problem problem = applyAll(parser, line.options))
        return rejection(*problem);
    line.options.inputs = parser.positionalArguments();
    if (line.options.inputs.isEmpty())
        return rejection(QStringLiteral("no INPUT given: name at least one image file or folder"));
    return line;
}

} // namespace vuredare::batch
