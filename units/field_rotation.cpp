#include "units/field_rotation.h"

#include "numerics/frame_loop.h"
#include "numerics/portable_math.h"

namespace {

const DspPort portTemplate = makePortTemplate("Field Rotation Audio DSP");

// init and update: degrees to radians, each step rounded to single precision.
int32_t deriveAngle(void* block) {
    FieldRotationBlock* unit = static_cast<FieldRotationBlock*>(block);
    const double turns = static_cast<float>(static_cast<double>(unit->angleDegrees) / 180.0);
    const double pi = static_cast<double>(3.14159265358979f);
    unit->angleRadians = static_cast<float>(turns * pi);
    return 1;
}

// left x c - right x s and right x c + left x s in double from the float
// cosine and sine, each frame as double lanes (left, right) and their swap:
// lr x c + rl x (-s, s), rounded once. (left x c + (-(right x s)) is
// left x c - right x s.) The cosine and sine are kept as floats: GCC 12 on
// x86-64 drops the rounding of two doubles rounded to float side by side.
struct Rotate {
    float c, s;
    static constexpr size_t kSseFrames = 1;
    template <class Lanes>
    BRIMWELL_INLINE void operator()(Lanes, typename Lanes::Floats& out, const typename Lanes::Floats& in) const {
        typename Lanes::Doubles cosine, sine, frames[Lanes::kHalves];
        Lanes::fill(cosine, c, c);
        Lanes::fill(sine, -s, s);
        Lanes::widen(frames, in);
        for (typename Lanes::Doubles& lr : frames) {
            typename Lanes::Doubles rl;
            Lanes::swapChannels(rl, lr);
            lr = lr * cosine + rl * sine;
        }
        Lanes::narrow(out, frames);
    }
};

// A plane rotation of each (left, right) pair; both outputs are formed from
// the input pair so that no channel is lost at any angle.
int32_t process(void* block) {
    FieldRotationBlock* unit = static_cast<FieldRotationBlock*>(block);
    const int32_t frames = unit->frames;
    float* samples = unit->samples;
    if (frames <= 0 || samples == nullptr) return frames;

    const double angle = unit->angleRadians;
    const Rotate rotate{static_cast<float>(portableCos(angle)), static_cast<float>(portableSin(angle))};
    forEachFrame(static_cast<size_t>(frames), rotate, samples, samples);
    return frames;
}

}  // namespace

const UnitEntries fieldRotationUnit = {&portTemplate, deriveAngle, noOpEntry, deriveAngle, process, nullptr, nullptr};
