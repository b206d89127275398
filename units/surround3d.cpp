#include "units/surround3d.h"

#include <cstddef>
#include <cstdint>

#include "numerics/frame_loop.h"

namespace {

const DspPort portTemplate = makePortTemplate("3D-Surround Audio DSP");

// init and update: a negative width can only come from a settings file and
// is refused; NaN is let through like any other non-negative value.
int32_t checkWidth(void* block) {
    const Surround3DBlock* unit = static_cast<const Surround3DBlock*>(block);
    return unit->width < 0.0f ? 0 : 1;
}

// Mid/side: mid = (left + right) x 0.5 and side = (right - left) x w, w the
// float of width / 2, formed in double and each rounded to float; the
// outputs are the float sums mid + (-side) and mid + side (x - y is
// x + (-y), signed zeros included).
struct MidSide {
    float halfWidth;
    static constexpr size_t kSseFrames = 1;
    template <class Lanes>
    BRIMWELL_INLINE void operator()(Lanes, typename Lanes::Floats& out, const typename Lanes::Floats& in) const {
        typename Lanes::Doubles half, width, frames[Lanes::kHalves];
        typename Lanes::Half outs[Lanes::kHalves];
        Lanes::fill(half, 0.5, 0.5);
        Lanes::fill(width, halfWidth, halfWidth);
        Lanes::widen(frames, in);
        for (size_t h = 0; h < Lanes::kHalves; ++h) {
            typename Lanes::Doubles ll, rr;
            Lanes::leftInBoth(ll, frames[h]);
            Lanes::rightInBoth(rr, frames[h]);
            typename Lanes::Half mid, side;
            Lanes::narrow(mid, (ll + rr) * half);
            Lanes::narrow(side, (rr - ll) * width);
            Lanes::negateLeft(side);
            outs[h] = mid + side;
        }
        Lanes::join(out, outs);
    }
};

// The side signal is scaled by width against the unchanged mid.
int32_t process(void* block) {
    Surround3DBlock* unit = static_cast<Surround3DBlock*>(block);
    const int32_t frames = unit->frames;
    float* samples = unit->samples;
    if (frames <= 0 || samples == nullptr) return frames;

    const MidSide midSide{static_cast<float>(static_cast<double>(unit->width) * 0.5)};
    forEachFrame(static_cast<size_t>(frames), midSide, samples, samples);
    return frames;
}

}  // namespace

const UnitEntries surround3DUnit = {&portTemplate, checkWidth, noOpEntry, checkWidth, process, nullptr, nullptr};
