#pragma once

#include "pipeline/gpu.h"
#include "pipeline/photo_prep.h"
#include "pipeline/uniform_layouts.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vuredare::batch {

// The program's name, as messages to the user call it.
inline constexpr char kToolName[] = "vuredare-batch";

// The app's settings that shape an exported map, with the app's defaults.
struct MapSettings {
    NormalSettings generator;  // `channel` is the chosen height channel
    bool photoPrep = false;
    PhotoPrepOptions prep;     // channel and seamless come from `generator`
    HeightSettings height;

    // What the normal-map program receives: photo prep's output is grey, so
    // the program then reads luminance.
    NormalSettings normalUniforms() const;
    // What photo prep receives: its own values plus the generator's height
    // channel and seamless tiling.
    PhotoPrepOptions photoPrepOptions() const;
};

// The index-th of `count` parts of the sorted inputs, counted from 1.
struct Shard {
    int index = 1;
    int count = 1;
};

struct BatchOptions {
    QStringList inputs;  // as given, byte for byte (batch_sources.h); "-" is standard input
    std::optional<QString> filesFrom;  // a list of more inputs, one a line; "-" is standard input
    std::optional<Shard> shard;
    bool recursive = false;
    bool writeNormal = true;
    bool writeHeight = true;
    std::optional<QString> outDir;
    MapSettings settings;
    PixelDepth depth = PixelDepth::Bits8;
    bool force = false;
    bool json = false;
    int jobs = 1;
};

// The word for a kind of map on the command line and in reports: "normal" or
// "height".
QString mapWord(bool normal);

// What the command line asks for.
struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Reject };
    Action action = Action::Run;
    BatchOptions options;
    QString text;  // the help or version text, or why the command line was rejected
};

// Parses the arguments (the program name first). Every value is checked
// against its range here, so a bad command line is refused before any work.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace vuredare::batch
