#pragma once

#include "pipeline/decode.h"
#include "pipeline/gpu.h"
#include "pipeline/settings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vuredare::batch {

// The program's name, as messages to the user call it.
inline constexpr char kToolName[] = "vuredare-batch";

// The index-th of `count` parts of the sorted inputs, counted from 1.
struct Shard {
    int index = 1;
    int count = 1;
};

struct BatchOptions {
    QStringList inputs;               // as given, byte for byte (batch_sources.h); "-" is standard input
    std::optional<QString> filesFrom; // a list of more inputs, one a line; "-" is standard input
    std::optional<Shard> shard;
    bool recursive = false;
    bool writeNormal = true;
    bool writeHeight = true;
    std::optional<QString> outDir;
    Settings settings; // the app's defaults unless an option or preset says otherwise
    // Bits per channel of the maps; absent: each source's own, 16 for 16-bit
    // sources and 8 for the rest.
    std::optional<PixelDepth> depth;
    // Sources whose longer side exceeds this are scaled down to it, as the
    // app keeps its working image (2048); by default every source keeps its size.
    int maxSize = kMaxSourceSide;
    bool force = false;
    // Inputs whose maps exist, are newer and were made with these settings
    // are skipped as up to date.
    bool skipExisting = false;
    bool json = false;
    // The one map of the one input goes to standard output.
    bool toStandardOutput = false;
    int jobs = 1;
    // Memory for the images in flight, in bytes.
    qint64 memoryBudget = 0;
    // Only report each input's green convention; no maps are made.
    bool checkConvention = false;
};

// What the command line asks for.
struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Reject };
    Action action = Action::Run;
    BatchOptions options; // when rejected, only `json`: whether the refusal is reported as JSON
    QString text;         // the help or version text, or why the command line was rejected
};

// Parses the arguments (the program name first). Every value is checked
// against its range here, so a bad command line is refused before any work.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace vuredare::batch
