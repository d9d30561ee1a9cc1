/*
 * Redraws a one-line bar in place on a terminal; show() records that it drew, so clear() erases
 * only a bar that is there.
 */
#include "batch/progress_bar.h"

#include <unistd.h>

#include <string>

namespace vuredare::batch {

namespace {
constexpr int kBarWidth = 30;
} // namespace

ProgressBar::ProgressBar(std::FILE* stream) : stream_(stream), enabled_(isatty(fileno(stream)) == 1) {}

void ProgressBar::show(int done, int total)
{
    if (!enabled_ || total <= 0)
        return;
    // Rounds down: 5 of 8 fills 150 / 8 = 18 cells. Keep done within 0 to total, since both
    // lengths become unsigned.
    const int filled = done * kBarWidth / total;
    const std::string bar = std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '.');
    std::fprintf(stream_, "\r[%s] %d/%d", bar.c_str(), done, total);
    std::fflush(stream_);
    shown_ = true;
}

void ProgressBar::clear()
{
    if (!shown_)
        return;
    // Carriage return, then erase to the end of the line.
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    shown_ = false;
}

} // namespace vuredare::batch
