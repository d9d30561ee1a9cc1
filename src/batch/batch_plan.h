#pragma once

#include "batch/batch_options.h"

#include <QString>

#include <optional>
#include <vector>

namespace vuredare::batch {

struct PlannedOutput {
    bool normal;   // the normal map, else the height map
    QString path;
};

// One image to convert, or an input refused before any work.
struct PlannedInput {
    QString path;
    std::vector<PlannedOutput> outputs;
    std::optional<QString> error;
};

// The image files of a folder, by the extensions the platform decoder reads;
// sorted, hidden files left out.
QStringList imageFilesIn(const QString& folder, bool recursive);

// Every image the inputs name, in the order given, each with the paths of its
// maps. An input that is missing, a folder without images, and an image whose
// map already exists (unless forced) or would go where another input's map or
// another input is, are refused here. Files in a folder that are named as the
// normal or height map of another input are not read as inputs, so a second
// run over a folder does not convert the first run's maps.
std::vector<PlannedInput> planBatch(const BatchOptions& options);

} // namespace vuredare::batch
