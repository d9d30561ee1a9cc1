#pragma once

#include "pipeline/file_write.h"

#include <cstddef>
#include <functional>

#include <sys/types.h>

// A seam for tests: the step that puts bytes into an open temporary file.
namespace vuredare::detail {

// Behaves as write(2): returns the bytes written, or -1 with errno set.
using FileWriter = std::function<ssize_t(int descriptor, const char* data, size_t size)>;

Status writeFilesTogether(const std::vector<FileToWrite>& files, ExistingFile existing, const FileWriter& writer);
Result<StreamedFile> openStreamedFile(const QString& path, const FileWriter& writer);

// The marker in the names of our temporaries.
inline constexpr char kTemporaryMarker[] = ".vuredare-tmp-";

} // namespace vuredare::detail
