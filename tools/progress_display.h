// What brimwell-render shows while and after it renders: the progress bar on
// a terminal and the peaks of the summary line.
#pragma once
#include <sndfile.h>

#include <string>
#include <vector>

namespace render {

// One file's bar on stderr, drawn only when stderr is a terminal and the
// length is known; redrawn when the percentage changes.
class ProgressBar {
public:
    ProgressBar(sf_count_t totalFrames, int sampleRate);
    void update(sf_count_t done);
    // Clears the bar's line.
    void finish();

private:
    bool enabled_;
    sf_count_t total_;
    int sampleRate_;
    int shownPercent_ = -1;
};

// "L -7.60 dBFS (13663), R -6.05 dBFS (16332)"; channels beyond stereo are
// called ch1, ch2, ...
std::string describePeaks(const std::vector<int>& peaks);

}  // namespace render
