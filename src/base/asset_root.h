#pragma once

#include <QString>

namespace vuredare {

// Where the shipped shaders/ and assets/ folders are: beside the executable in
// a build tree, or under ../share/vuredare once installed. Found from the
// executable's own location, never from the environment.
QString assetRoot();

// assetRoot() joined with a relative asset path such as "shaders/normal_map.frag".
QString assetFilePath(const QString& relativePath);

} // namespace vuredare
