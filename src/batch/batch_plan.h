#pragma once

#include "base/result.h"
#include "batch/batch_options.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vuredare::batch {

struct PlannedOutput {
    bool normal;  // the normal map, else the height map
    QString path; // "-" for standard output
    bool toStandardOutput = false;
};

// One image to convert, or an input refused before any work.
struct PlannedInput {
    QString path;   // as reports show it: "-" for standard input, else readable (batch_sources.h)
    QString source; // the file's name byte for byte
    bool fromStandardInput = false;
    std::vector<PlannedOutput> outputs;
    std::optional<QString> error;
    QStringList notes; // what the user should know though nothing failed
    // With --skip-existing: its maps are there, newer than it, and record the
    // settings of this run, so it is not converted again.
    bool upToDate = false;
};

// The encoded image of a planned input: the file, opened by its real name, or
// standard input.
Result<QByteArray> readInput(const PlannedInput& input);

// The name of a map: the input's file name without its extension (as GNU
// parallel's {.} drops it), "_normal.png" or "_height.png". Spaces and every
// script are kept; only what no file name may hold is replaced by "_".
QString mapFileName(const QString& inputFileName, bool normal);

// The image files of a folder as planBatch finds them, each named byte for
// byte (batch_sources.h); the error says why the folder cannot be read.
Result<QStringList> imageFilesInFolder(const QString& folder, bool recursive);

// Reads the --files-from list into the inputs and checks the --out folder.
// What it refuses is a bad command line, found before any image is read.
std::optional<QString> prepareInputs(BatchOptions& options);

// Every image the inputs name, in the order given (sorted by name with
// --shard, and then only the shard's part), each with the paths of its maps.
// The images of a folder are its regular files with an extension the platform
// decoder reads, sorted; hidden files and folders are left out, and --recursive
// does not follow links to folders. Maps go beside the input, or into --out
// (a folder's subfolders below it with --recursive).
// With --skip-existing, an input whose maps are all regular files at least as
// new as it, each recording (map_export.h) the settings this run makes it
// with, is planned as up to date. An input that is missing, a folder without
// images, and an image whose map already exists (unless forced) or would go
// where another input's map or another input is, are refused here; earlier
// inputs win, so shards agree. With --stdout the one map goes to standard
// output and no file is looked at.
// Files in a folder that are named as the normal or height map of another
// input are not read as inputs, so a second run over a folder does not convert
// the first run's maps. A name that is not valid UTF-8 is read by its real
// bytes and shown, and its maps named, as readableName() makes it, with a note.
std::vector<PlannedInput> planBatch(const BatchOptions& options);

} // namespace vuredare::batch
