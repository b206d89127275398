/*
 * Draws a one-file progress bar on stderr and formats each channel's peak as dBFS text. The bar is
 * enabled only when stderr is a terminal and the total is positive. update redraws only when the
 * whole percentage changes, and finish blanks the line only if something was drawn.
 */
#include "tools/progress_display.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

ProgressBar::ProgressBar(sf_count_t totalFrames, int sampleRate)
    : enabled_(isatty(STDERR_FILENO) == 1 && totalFrames > 0), total_(totalFrames), sampleRate_(sampleRate) {}

void ProgressBar::update(sf_count_t done) {
    if (!enabled_) return;
    // done is clamped to the total, so an overshoot shows 100%. Example: 22050 of 88200 frames
    // gives 25%, which fills 10 of the 40 cells.
    int percent = static_cast<int>(std::min<sf_count_t>(done, total_) * 100 / total_);
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar, percent, static_cast<double>(done) / sampleRate_,
                 static_cast<double>(total_) / sampleRate_);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!enabled_ || shownPercent_ < 0) return;
    // 70 spaces blank the drawn bar before the cursor returns to the line's start.
    std::fprintf(stderr, "\r%70s\r", "");
    std::fflush(stderr);
}

std::string describePeaks(const std::vector<int>& peaks) {
    std::string text;
    for (size_t channel = 0; channel < peaks.size(); ++channel) {
        char label[32];
        // Stereo gets L and R; any other channel count is numbered from ch1.
        if (peaks.size() == 2)
            std::snprintf(label, sizeof label, "%s", channel == 0 ? "L" : "R");
        else
            std::snprintf(label, sizeof label, "ch%zu", channel + 1);
        char level[64];
        if (peaks[channel] == 0)
            std::snprintf(level, sizeof level, "-inf dBFS");
        else
            std::snprintf(level, sizeof level, "%.2f dBFS", 20.0 * std::log10(peaks[channel] / 32768.0));
        char part[128];
        std::snprintf(part, sizeof part, "%s%s %s (%d)", channel == 0 ? "" : ", ", label, level, peaks[channel]);
        text += part;
    }
    return text;
}

}  // namespace render
