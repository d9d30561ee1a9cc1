#pragma once

#include <cstdio>

namespace vuredare::batch {

// A one-line progress bar on a stream that is a terminal; on anything else
// (a pipe, a log file) it prints nothing.
class ProgressBar {
public:
    explicit ProgressBar(std::FILE* stream);
    void show(int done, int total);
    // Removes the bar so that the lines after it start clean.
    void clear();

private:
    std::FILE* stream_;
    bool enabled_;
    bool shown_ = false;
};

} // namespace vuredare::batch
