/*
 * Turns pairs of side (x) and mid (y) samples into a fading phosphor trace and paints it in a card
 * with labels and a side-share bar. On each tick the component drains samples from the engine into
 * advanceFrame, which decays the cell grid, updates gain and side share, adds the new line
 * segments and recolours the image; the component then repaints the rows affected. Painting
 * stretches that image onto the card, with a fill of its own where the software renderer allows
 * it. Boxes and row spans record where cells and pixels are lit, and decay, colouring and
 * stretching all skip what lies outside them, so they must cover every lit cell.
 */
#include "UlmosVectorscope.h"

#include "UlmosFrameworkInternals.h"
#include "UlmosLookAndFeel.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#define ULMOS_SCOPE_SSE2 1
#include <emmintrin.h>
#else
#define ULMOS_SCOPE_SSE2 0
#endif

namespace Dorveko
{
namespace
{
constexpr int kCells = UlmosPhosphorRenderer::kGridSize * UlmosPhosphorRenderer::kGridSize;
constexpr float kCellCap = 16.0f;
// Cells at or below this count as dark and are set to 0 by the decay. With the decay's time
// constant of 0.2 s, a cell at the cap gets here after ln(16 / 0.0012) = 9.5 time constants, about
// 1.9 s.
constexpr float kDarkThreshold = 0.0012f;
constexpr float kQuiet = 0.0001f;
constexpr int kMaxLineSteps = 24;
constexpr float kSplatFalloff = 0.96450615f; // 1 / (2 * 0.72^2)

bool isFinite(const VectorscopeSample& s) { return std::isfinite(s.x) && std::isfinite(s.y); }
bool isQuiet(const VectorscopeSample& s) { return std::abs(s.x) < kQuiet && std::abs(s.y) < kQuiet; }

// Energy share of each splat along a line of n steps: n^-0.45.
struct LineStepShares
{
    // Indexed by the step count, so entry 0 is unused. Four steps get 0.54 each, 2.14 in total,
    // against 1 for a single step: a longer line is dimmer at each point but deposits more energy
    // overall.
    float values[kMaxLineSteps + 1] {};
    LineStepShares()
    {
        for (int n = 1; n <= kMaxLineSteps; ++n)
            values[n] = float(1.0 / std::pow(double(n), 0.45));
    }
};
const LineStepShares lineStepShares;

struct FrameSums
{
    unsigned finiteCount = 0;
    double sideEnergy = 0.0;
    double midEnergy = 0.0;
};

// Samples with a NaN or infinite coordinate are left out of both the sums and the count, so
// averages must divide by finiteCount and check it for 0.
FrameSums sumFrame(const VectorscopeSample* samples, unsigned count)
{
    FrameSums sums;
    for (unsigned i = 0; i < count; ++i)
    {
        const auto& s = samples[i];
        if (! isFinite(s))
            continue;
        ++sums.finiteCount;
        sums.sideEnergy += double(s.x) * double(s.x);
        sums.midEnergy += double(s.y) * double(s.y);
    }
    return sums;
}

// The share of the remaining distance to cover in dt: 0.63 when dt equals the time constant. Two
// ticks of half the length move a value as far as one whole tick, so the smoothing does not depend
// on the tick rate.
double smoothingFactor(double dt, double timeConstant) { return 1.0 - std::exp(-dt / timeConstant); }

// For positive floats the bit patterns, read as integers, rise in the same order as the values.
// The colour table relies on this to bisect and bucket levels with integer arithmetic.
std::uint32_t floatBits(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

float floatFromBits(std::uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint32_t packed(juce::PixelARGB p) { return p.getNativeARGB(); }

// A lit cell's brightness on the colour map, 0 .. 1.
float cellLevel(float c) { return std::min(c / (c + 0.48f), 1.0f); }

// The three pieces meet without a jump: at 0.45 both sides give red 8 and green 184, at 0.86 both
// give 80 and 240. A change to one end needs the same change in its neighbour, or the trace shows
// a band and a channel may stop rising, which the colour table depends on.
juce::PixelARGB colourForLevel(float t)
{
    // The floor of 12 keeps the faintest lit cells visible: just above the dark threshold the
    // level is about 0.0025, and the power alone would give an alpha of 2.
    const auto alpha = juce::uint8(juce::jlimit(12.0f, 255.0f, 255.0f * std::pow(t, 0.78f)));
    float red, green;
    if (t < 0.45f)
    {
        const float s = t / 0.45f;
        red = 8.0f * s;
        green = 92.0f + 92.0f * s;
    }
    else if (t < 0.86f)
    {
        const float s = (t - 0.45f) / 0.41f;
        red = 8.0f + 72.0f * s;
        green = 184.0f + 56.0f * s;
    }
    else
    {
        const float s = (t - 0.86f) / 0.14f;
        red = 80.0f + 135.0f * s;
        green = 240.0f + 15.0f * s;
    }
    // What the image's colour setter stores: the premultiplied pixel.
    juce::PixelARGB pixel;
    pixel.setARGB(alpha, juce::uint8(red), juce::uint8(green), 255);
    pixel.premultiply();
    return pixel;
}

// The colours of lit cells by their level, in steps: every level from a step's start
// up to the next step's start shows the same pixel. The steps are found once by
// bisection over the float levels, which is exact because each channel of the colour
// map rises with the level (a test walks every float value a lit cell can hold).
class CellColourTable
{
public:
    CellColourTable()
    {
        // The level is not monotone in the cell value to the last bit: keep a margin.
        firstBits = floatBits(cellLevel(std::nextafter(kDarkThreshold, kCellCap))) - kMargin;
        lastBits = floatBits(cellLevel(kCellCap)) + kMargin;
        const auto colourAt = [](std::uint32_t bits) { return packed(colourForLevel(floatFromBits(bits))); };

        // Each round records one step and jumps to the start of the next. It ends once the last
        // level shows the current pixel, because with rising channels everything between must then
        // show it too.
        for (std::uint32_t bits = firstBits;;)
        {
            const auto pixel = colourAt(bits);
            starts.push_back(bits);
            pixels.push_back(colourForLevel(floatFromBits(bits)));
            if (colourAt(lastBits) == pixel)
                break;
            std::uint32_t same = bits, differs = lastBits; // the first level above whose pixel differs
            // Throughout, same shows the current pixel and differs does not, so when they are
            // neighbours differs is the exact start of the next step. From 100 and 108 with a
            // change at 103, the middles 104, 102 and 103 leave 102 and 103.
            while (differs - same > 1)
            {
                const std::uint32_t middle = same + (differs - same) / 2;
                (colourAt(middle) == pixel ? same : differs) = middle;
            }
            bits = differs;
        }

        // A bucket covers 16384 consecutive bit patterns and stores the step in force at its first
        // one. A lookup therefore starts at or before the right step and has to search forwards
        // only.
        const auto buckets = size_t(((lastBits - firstBits) >> kBucketShift) + 1);
        bucketStart.resize(buckets);
        size_t step = 0;
        for (size_t b = 0; b < buckets; ++b)
        {
            const auto bucketBits = firstBits + std::uint32_t(b << kBucketShift);
            while (step + 1 < starts.size() && starts[step + 1] <= bucketBits)
                ++step;
            // Sixteen bits are enough: four 8-bit channels that only rise can change at most 1020
            // times, which gives at most 1021 steps.
            bucketStart[b] = std::uint16_t(step);
        }
    }

    // For a lit cell (above the dark threshold, at most the cap).
    juce::PixelARGB pixelFor(float c) const
    {
        // The clamp keeps the subtraction below from wrapping and the bucket index inside the
        // table.
        const std::uint32_t bits = juce::jlimit(firstBits, lastBits, floatBits(cellLevel(c)));
        size_t step = bucketStart[(bits - firstBits) >> kBucketShift];
        while (step + 1 < starts.size() && starts[step + 1] <= bits)
            ++step;
        return pixels[step];
    }

private:
    static constexpr int kBucketShift = 14;
    static constexpr std::uint32_t kMargin = 16;
    std::vector<std::uint32_t> starts;
    std::vector<juce::PixelARGB> pixels;
    std::vector<std::uint16_t> bucketStart;
    std::uint32_t firstBits = 0, lastBits = 0;
};

const CellColourTable& cellColours()
{
    // Built on the first call and shared by all renderers afterwards. The renderer's constructor
    // makes that call early, so the search does not delay a tick.
    static const CellColourTable table;
    return table;
}

//==============================================================================
// The stretch of the trace image. The software renderer fills each run of equal coverage
// in a row of its clip from the run's start: a stepping interpolator over 1/256 source
// pixels, then a 2 x 2 average of the source and a blend onto the destination. The fill
// below repeats that arithmetic, but finds the interpolator's state at any step directly,
// so that it can leave out the pixels whose source neighbourhood is transparent (a blend
// of a transparent pixel changes nothing). What it repeats of the renderer is listed in
// docs/framework-upgrade.md.
using FrameworkInternals::SoftwareRenderer;
using FrameworkInternals::SpanStepper;
using RowSpan = UlmosPhosphorRenderer::RowSpan;

// Serves as the callback object of an edge table: a row is set first, then its pixels and runs
// arrive. It holds references to the two bitmaps and a pointer to the spans, which must all
// outlive the iteration. The source is read as premultiplied ARGB, while DestPixel follows the
// target's format.
template <class DestPixel>
class StretchedImageFill
{
public:
    StretchedImageFill(const juce::Image::BitmapData& dest, const juce::Image::BitmapData& src, const RowSpan* spans,
                       const juce::AffineTransform& transform, int alpha)
        : inverse(transform.inverted()),
          destData(dest),
          srcData(src),
          rowSpans(spans),
          extraAlpha(alpha + 1),
          maxX(src.width - 1),
          maxY(src.height - 1)
    {
    }

    void setEdgeTableYPos(int y)
    {
        currentY = y;
        line = reinterpret_cast<DestPixel*>(destData.getLinePointer(y));
    }

    void handleEdgeTablePixel(int x, int alphaLevel)
    {
        // extraAlpha is the fill's alpha plus 1, so that an opaque fill multiplies by 256 and the
        // shift leaves the coverage unchanged. With alpha 127, a coverage of 128 becomes 128 * 128
        // / 256 = 64.
        const auto level = juce::uint32(alphaLevel * extraAlpha) >> 8;
        fill(x, 1, [level](DestPixel& d, const juce::PixelARGB& p) { d.blend(p, level); });
    }

    void handleEdgeTablePixelFull(int x)
    {
        const auto level = juce::uint32(extraAlpha);
        fill(x, 1, [level](DestPixel& d, const juce::PixelARGB& p) { d.blend(p, level); });
    }

    void handleEdgeTableLine(int x, int width, int alphaLevel)
    {
        alphaLevel = (alphaLevel * extraAlpha) >> 8;
        // Levels of 254 and 255 use the blend without a level. An alpha of 254 on a full run still
        // gets there (255 * 255 >> 8 = 254), while 253 gives 253 and is scaled.
        if (alphaLevel < 0xfe)
        {
            const auto level = juce::uint32(alphaLevel);
            fill(x, width, [level](DestPixel& d, const juce::PixelARGB& p) { d.blend(p, level); });
        }
        else
        {
            fill(x, width, [](DestPixel& d, const juce::PixelARGB& p) { d.blend(p); });
        }
    }

    void handleEdgeTableLineFull(int x, int width) { handleEdgeTableLine(x, width, 255); }

private:
    const juce::uint8* sourcePixel(int x, int y) const { return srcData.getPixelPointer(x, y); }
    static juce::uint32 word(const juce::uint8* p)
    {
        juce::uint32 w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    // The source rows and columns that a position reads, and how.
    struct Footprint
    {
        int first, second; // equal at an edge of the image
        int sub;           // weight of the second, 0 .. 255
        bool twoWide;
    };

    Footprint footprint(int hiRes, int maxIndex) const
    {
        // Positions are in 1/256 source pixels and the shift rounds down, also below zero.
        // Position 700 gives pixel 2 with sub 188, so pixels 2 and 3 are weighted 68 and 188.
        const int lo = hiRes >> 8;
        if (juce::isPositiveAndBelow(lo, maxIndex))
            return { lo, lo + 1, hiRes & 255, true };
        // Before the first or from the last pixel onwards there is no pair to mix, so the edge
        // pixel stands alone and nothing outside the image is read.
        const int edge = lo < 0 ? 0 : maxIndex;
        return { edge, edge, 0, false };
    }

    // The pixel that the renderer's high-quality fill computes for one position, and
    // whether its source neighbourhood is transparent.
    forcedinline bool samplePixel(int hiResX, const Footprint& rows, juce::PixelARGB& out) const
    {
        const auto columns = footprint(hiResX, maxX);
        const auto* a = sourcePixel(columns.first, rows.first);
        if (columns.twoWide && rows.twoWide)
        {
            // The neighbours go clockwise from the top left: b is to the right of a, c below b and
            // d below a. The weights further down follow the same order.
            const auto* b = a + srcData.pixelStride;
            const auto* c = b + srcData.lineStride;
            const auto* d = a + srcData.lineStride;
            if ((word(a) | word(b) | word(c) | word(d)) == 0)
                return false;
            const auto sx = juce::uint32(columns.sub), sy = juce::uint32(rows.sub);
            // The four weights add up to 65536, which the shift by 16 divides out; the added 256 *
            // 128 is half of that and rounds to nearest. With sx 64 and sy 128 they are 24576,
            // 8192, 8192 and 24576.
            const juce::uint32 wa = (256 - sx) * (256 - sy), wb = sx * (256 - sy), wc = sx * sy, wd = (256 - sx) * sy;
            const auto channel = [&](int i) {
                return juce::uint8((256 * 128 + wa * a[i] + wb * b[i] + wc * c[i] + wd * d[i]) >> 16);
            };
            const juce::uint8 result[4] { channel(0), channel(1), channel(2), channel(3) };
            std::memcpy(&out, result, sizeof result);
            return true;
        }
        // At one edge of the image a single direction still has two pixels. The mix is then linear
        // between a and its one neighbour, with weights that add up to 256.
        if (columns.twoWide || rows.twoWide)
        {
            const auto* b = a + (columns.twoWide ? srcData.pixelStride : srcData.lineStride);
            if ((word(a) | word(b)) == 0)
                return false;
            const auto sub = juce::uint32(columns.twoWide ? columns.sub : rows.sub);
            const auto channel = [&](int i) { return juce::uint8((128 + (256 - sub) * a[i] + sub * b[i]) >> 8); };
            const juce::uint8 result[4] { channel(0), channel(1), channel(2), channel(3) };
            std::memcpy(&out, result, sizeof result);
            return true;
        }
        if (word(a) == 0)
            return false;
        std::memcpy(&out, a, sizeof out);
        return true;
    }

    template <class Blend>
    void fill(int x, int width, Blend&& blend)
    {
        // Maps the centre of the run's first pixel and the point one run length further back into
        // the image. The steppers then divide that distance into width integer steps, so the
        // positions depend on where the run starts and how long it is.
        float sx = float(x), sy = float(currentY);
        sx += 0.5f;
        sy += 0.5f;
        float x1 = sx, y1 = sy;
        sx += float(width);
        inverse.transformPoints(x1, y1, sx, sy);
        SpanStepper xs, ys;
        // The -128 is half a source pixel, because pixel centres lie at .5: source position 3.5 is
        // 896, and less 128 it is 768, exactly pixel 3 with no share of its neighbour.
        xs.set(int(x1 * 256.0f), int(sx * 256.0f), width, -128);
        ys.set(int(y1 * 256.0f), int(sy * 256.0f), width, -128);
        // Without a rotation the row's source position is the same all along it.
        jassert(ys.step == -1 && ys.remainder == ys.numSteps);

        const auto rows = footprint(ys.n, maxY);
        const auto& spanA = rowSpans[rows.first];
        const auto& spanB = rowSpans[rows.second];
        // Two source rows feed this target row, so the lit range is the union of their spans. An
        // empty span has its first above its last and drops out of the min and max; if both are
        // empty, the row has nothing to draw.
        const int lo = std::min(spanA.first, spanB.first), hi = std::max(spanA.last, spanB.last);
        if (lo > hi)
            return;

        // The first step whose columns reach lo, and the last whose columns start at most at hi.
        const auto lastColumnAt = [&](int k) { return juce::jlimit(0, maxX, (xs.valueAfter(k) >> 8) + 1); };
        const auto firstColumnAt = [&](int k) { return juce::jlimit(0, maxX, xs.valueAfter(k) >> 8); };
        int begin = 0, end = width; // steps [begin, end)
        {
            int below = -1, above = width; // lastColumnAt(below) < lo <= lastColumnAt(above)
            // Bisection needs columns that do not fall as k grows, as in a stretch without
            // mirroring. With width 8, lo 10 and last columns 7 to 14, the middles 3, 1 and 2 lead
            // to begin = 3.
            while (above - below > 1)
            {
                const int middle = (below + above) / 2;
                (lastColumnAt(middle) < lo ? below : above) = middle;
            }
            begin = above;
        }
        {
            // Starting just below begin means that end cannot come out smaller than begin. If no
            // step qualifies, the two are equal and the loop below does not run.
            int within = begin - 1, beyond = width; // firstColumnAt(within) <= hi < firstColumnAt(beyond)
            while (beyond - within > 1)
            {
                const int middle = (within + beyond) / 2;
                (firstColumnAt(middle) <= hi ? within : beyond) = middle;
            }
            end = beyond;
        }

        // Moves the stepper to the state it would have after begin single steps, so that the
        // remaining pixels sample the same positions as in a fill of the whole run.
        xs.skip(begin);
        auto* dest = line + x + begin;
        juce::PixelARGB p;
        for (int k = begin; k < end; ++k, ++dest)
        {
            if (samplePixel(xs.n, rows, p))
                blend(*dest, p);
            // Needed for transparent pixels as well, or the source position would lag behind dest.
            xs.next();
        }
    }

    const juce::AffineTransform inverse;
    const juce::Image::BitmapData& destData;
    const juce::Image::BitmapData& srcData;
    const RowSpan* rowSpans;
    const int extraAlpha;
    const int maxX, maxY;
    int currentY = 0;
    DestPixel* line = nullptr;
};
} // namespace

//==============================================================================
UlmosPhosphorRenderer::UlmosPhosphorRenderer()
    : grid(size_t(kCells), 0.0f), image(juce::Image::ARGB, kGridSize, kGridSize, true)
{
    cellColours(); // built here rather than on the first lit tick
}

UlmosPhosphorRenderer::~UlmosPhosphorRenderer() = default;

// Leaves magnitudes up to 0.88 as they are and bends larger ones towards 1, so loud samples stay
// on the plot: 1.0 becomes 0.94 and 1.12 becomes 0.96. The sign is kept, and NaN or infinity goes
// to the centre.
float UlmosPhosphorRenderer::softClip(float v)
{
    if (! std::isfinite(v))
        return 0.0f;
    const float magnitude = std::abs(v);
    if (magnitude <= 0.88f)
        return v;
    const float a = (magnitude - 0.88f) / 0.12f;
    return std::copysign(std::min(0.88f + 0.12f * a / (1.0f + a), 1.0f), v);
}

// A clipped value of -1 to 1 lands between 5 % and 95 % of the grid, which leaves a margin for the
// width of a splat. plotY negates its input because image rows count downwards.
float UlmosPhosphorRenderer::plotX(float v) { return (v * 0.45f + 0.5f) * float(kGridSize - 1); }
float UlmosPhosphorRenderer::plotY(float v) { return (v * -0.45f + 0.5f) * float(kGridSize - 1); }

juce::PixelARGB UlmosPhosphorRenderer::colourForCell(float c)
{
    if (c <= kDarkThreshold)
    {
        juce::PixelARGB transparent;
        transparent.setARGB(0, 0, 0, 0);
        return transparent;
    }
    return colourForLevel(cellLevel(c));
}

// Gives the colour of colourForCell by way of the table, as the image update does. The dark case
// is handled first because the table starts just above the threshold.
juce::PixelARGB UlmosPhosphorRenderer::tabledColourForCell(float c)
{
    if (c <= kDarkThreshold)
        return colourForCell(c);
    return cellColours().pixelFor(c);
}

// The order matters: decay must not dim the new samples, and the energy and gain used for drawing
// come from the two updates before it. With dt 0 samples are added without decay. The result is
// also true when the last light has just gone out, so that the caller repaints once more to erase
// it.
bool UlmosPhosphorRenderer::advanceFrame(const VectorscopeSample* samples, unsigned count, double dt)
{
    const bool wasContent = hasContent;
    bool content = hasContent;

    if (dt > 0.0 && hasContent)
    {
        // A tick of 1/30 s keeps 85 % of each cell. An infinite dt gives a factor of 1, which
        // leaves the trace as it is for that call.
        const float factor = std::isfinite(dt) ? float(std::exp(-dt / 0.2)) : 1.0f;
        content = false;
        decayLitCells(factor, content);
        imageDirty = true;
    }

    updateEnvelopeGain(samples, count, dt);
    updateSignalDiagnostics(samples, count, dt);

    if (samples != nullptr && count > 0)
    {
        // Scales the energy with the tick length so that brightness does not depend on the tick
        // rate: 240 at 30 ticks a second, 120 at 60. The limits keep a very short or long tick
        // from making the trace vanish or flare.
        const float base = dt > 0.0 ? 240.0f * juce::jlimit(0.15f, 3.0f, float(30.0 * dt)) : 240.0f;
        // Large blocks share the base energy among their samples, so 480 samples at 30 ticks a
        // second get 0.5 each, and an RMS radius below 0.0098 dims them (half at 0.0058). Blocks
        // of up to 32 ignore tick length and loudness and use the square root: 16 samples get 0.41
        // each.
        const float energy = count > 32
                                 ? base * juce::jlimit(0.01f, 1.0f, (frameRmsRadius - 0.0018f) / 0.008f) / float(count)
                                 : 1.65f / std::max(std::sqrt(float(count)), 1.0f);
        const float gain = displayGain;

        for (unsigned i = 0; i < count; ++i)
        {
            const auto& s = samples[i];
            if (! isFinite(s))
                continue;

            // previousSample survives between calls, so a line continues across ticks. After a
            // quiet sample the next loud one starts with a single splat instead of a line from the
            // centre, and two quiet ones in a row draw nothing.
            const bool previousQuiet = ! hasPreviousSample || isQuiet(previousSample);
            if (! (previousQuiet && isQuiet(s)))
            {
                const float px = plotX(softClip(s.x * gain));
                const float py = plotY(softClip(s.y * gain));
                if (previousQuiet)
                {
                    splatSample(px, py, energy);
                }
                else
                {
                    // The previous point is placed again with the present gain. Using its old
                    // position would mix two scales in one line whenever the gain has moved.
                    const float qx = plotX(softClip(previousSample.x * gain));
                    const float qy = plotY(softClip(previousSample.y * gain));
                    const float dx = px - qx, dy = py - qy;
                    // About one splat per cell of distance: 5.2 cells take 6 steps. Lines longer
                    // than 24 cells stay at 24 steps, so their splats lie further apart, and a
                    // point that has not moved still gets one.
                    int steps = std::min(int(std::ceil(std::sqrt(dx * dx + dy * dy))), kMaxLineSteps);
                    if (steps < 2)
                        steps = 1;
                    const float stepEnergy = energy * lineStepShares.values[steps];
                    // Starts at 1 because the line's start was already drawn as the end of the one
                    // before.
                    for (int j = 1; j <= steps; ++j)
                    {
                        const float t = float(j) / float(steps);
                        splatSample(qx + dx * t, qy + dy * t, stepEnergy);
                    }
                }
                content = true;
                imageDirty = true;
            }

            previousSample = s;
            hasPreviousSample = true;
        }
    }

    hasContent = content;
    if (imageDirty)
        syncImageFromGrid();
    return wasContent || hasContent;
}

// Dims the cells within the recorded spans and rebuilds the spans and the box from those still
// lit. This is the place where they shrink; adding splats can only widen them.
void UlmosPhosphorRenderer::decayLitCells(float factor, bool& content)
{
    juce::Rectangle<int> stillLit;
    for (int row = litCells.getY(); row < litCells.getBottom(); ++row)
    {
        auto& span = cellSpans[size_t(row)];
        if (span.isEmpty())
            continue;
        float* cells = grid.data() + size_t(row * kGridSize);
        // Branch-free so that it vectorises; a dark cell stays 0.
        bool rowLit = false;
        for (int column = span.first; column <= span.last; ++column)
        {
            const float decayed = cells[column] * factor;
            const bool lit = decayed > kDarkThreshold;
            cells[column] = lit ? decayed : 0.0f;
            rowLit |= lit;
        }
        if (! rowLit)
        {
            span = {};
            continue;
        }
        int first = span.first, last = span.last;
        // Neither search needs a bounds check, because rowLit guarantees a cell above 0 within the
        // span.
        while (cells[first] == 0.0f)
            ++first;
        while (cells[last] == 0.0f)
            --last;
        span = { std::int16_t(first), std::int16_t(last) };
        const juce::Rectangle<int> lit(first, row, last + 1 - first, 1);
        stillLit = stillLit.isEmpty() ? lit : stillLit.getUnion(lit);
    }
    content = ! stillLit.isEmpty();
    litCells = stillLit;
}

void UlmosPhosphorRenderer::updateEnvelopeGain(const VectorscopeSample* samples, unsigned count, double dt)
{
    // Written as a negation so that NaN is rejected too. Extra blocks drained in the same tick
    // come with dt 0 and leave the gain alone.
    if (! (dt > 0.0))
        return;

    if (samples != nullptr && count > 0)
    {
        const auto sums = sumFrame(samples, count);
        if (sums.finiteCount > 0)
        {
            const double level = std::sqrt((sums.sideEnergy + sums.midEnergy) / double(sums.finiteCount));
            if (level > 0.0022)
            {
                const float c = float(std::min(level, 1.5));
                // The first loud block sets the envelope directly; later ones approach it, with
                // 0.22 s upwards and 0.9 s downwards, so the picture reacts quickly to a rise
                // without pumping on short dips.
                if (envelopeInitialised)
                {
                    const double tau = c > envelopeLevel ? 0.22 : 0.9;
                    envelopeLevel += (c - envelopeLevel) * float(smoothingFactor(dt, tau));
                }
                else
                {
                    envelopeLevel = c;
                    envelopeInitialised = true;
                }

                // Quiet signals are enlarged, up to 4.2 times: an envelope of 0.1 gives a gain of
                // about 2.46, and 0.5 would give 0.8, which the limit raises to 1. The ramp fades
                // the gain in between 0.0022 and 0.012 so that near-silence is not blown up.
                const float d = 0.49f * std::pow(std::max(envelopeLevel, 0.0022f), 0.3f)
                                / std::max(envelopeLevel, 0.005f);
                const float ramp = juce::jlimit(0.0f, 1.0f, (envelopeLevel - 0.0022f) / 0.0098f);
                displayGain = 1.0f + (juce::jlimit(1.0f, 4.2f, d) - 1.0f) * ramp;
                return;
            }
        }
    }

    // Reached when there is no usable signal. The gain drifts back to 1 and the envelope to 0.08,
    // and clearing the flag lets the next loud block set its own level at once.
    envelopeInitialised = false;
    const float a = float(smoothingFactor(dt, 0.9));
    envelopeLevel += (0.08f - envelopeLevel) * a;
    displayGain += (1.0f - displayGain) * a;
}

void UlmosPhosphorRenderer::updateSignalDiagnostics(const VectorscopeSample* samples, unsigned count, double dt)
{
    if (samples == nullptr || count == 0)
    {
        frameRmsRadius = 0.0f;
        frameSideRatio = 0.0f;
        if (dt > 0.0)
            sideRatio += (0.0f - sideRatio) * float(smoothingFactor(dt, 0.35));
        return;
    }

    const auto sums = sumFrame(samples, count);
    const double total = sums.sideEnergy + sums.midEnergy;
    frameRmsRadius = sums.finiteCount > 0 ? float(std::sqrt(total / double(sums.finiteCount))) : 0.0f;
    // 0 for pure mid, 1 for pure side and 0.5 when both carry the same energy. The threshold
    // avoids dividing by almost nothing.
    frameSideRatio = total > 1e-12 ? float(juce::jlimit(0.0, 1.0, sums.sideEnergy / total)) : 0.0f;

    // With dt 0 there is no time to smooth over, so the ratio takes the block's value directly. A
    // block of near-silent samples changes nothing and holds the last ratio, unlike a missing
    // block, which lets it fade.
    if (dt > 0.0 && total > 1e-10)
        sideRatio += (frameSideRatio - sideRatio) * float(smoothingFactor(dt, 0.12));
    else if (sums.finiteCount > 0 && dt == 0.0 && total > 1e-10)
        sideRatio = frameSideRatio;
}

// Remembers the weights of one offset in last and returns a reference to it, valid until the next
// call with the same cache. Rows and columns use separate caches for that reason.
const UlmosPhosphorRenderer::AxisWeights& UlmosPhosphorRenderer::AxisWeights::of(float offset, AxisWeights& last)
{
    if (offset == last.offset)
        return last;
    last.offset = offset;
    for (int k = 0; k < 3; ++k)
    {
        // The distance from each of the three cells to the point. Offset 0 gives weights of 0.38,
        // 1 and 0.38; offset 0.5 gives 0.11, 0.79 and 0.79.
        const float d = float(k - 1) - offset;
        last.weights[k] = std::exp(-kSplatFalloff * d * d);
    }
    last.sum = last.weights[0] + last.weights[1] + last.weights[2];
    return last;
}

void UlmosPhosphorRenderer::splatSample(float gridX, float gridY, float energy)
{
    SplatShape shape;
    if (shapeSplat(gridX, gridY, shape))
        addSplat(shape, energy);
}

bool UlmosPhosphorRenderer::shapeSplat(float gridX, float gridY, SplatShape& shape)
{
    const float columnFloor = std::floor(gridX), rowFloor = std::floor(gridY);
    // Converting NaN or infinity to int is undefined, so this check has to come before the casts.
    if (! std::isfinite(columnFloor) || ! std::isfinite(rowFloor))
        return false;
    shape.column = int(columnFloor);
    shape.row = int(rowFloor);
    // The distance from the cell's centre: a position of 10.7 is in column 10 at offset 0.2.
    const float ox = juce::jlimit(-0.5f, 0.5f, gridX - columnFloor - 0.5f);
    const float oy = juce::jlimit(-0.5f, 0.5f, gridY - rowFloor - 0.5f);

    // The Gaussian is separable: w(dr, dc) = wc(dc) * wr(dr). A vertical or horizontal line
    // keeps one offset, a diagonal through the centre has equal ones: the same weights again.
    const auto& columns = AxisWeights::of(ox, lastColumnWeights);
    const auto& rows = oy == ox ? columns : AxisWeights::of(oy, lastRowWeights);
    std::copy(columns.weights, columns.weights + 3, shape.columnWeights);
    std::copy(rows.weights, rows.weights + 3, shape.rowWeights);
    const float sum = columns.sum * rows.sum;
    // Makes the nine shares add up to the splat's energy wherever the point lies in its cell. At
    // the border the shares outside the grid are lost, not spread over the others.
    shape.normalise = sum > 0.0f ? 1.0f / sum : 1.0f;
    return true;
}

void UlmosPhosphorRenderer::addSplat(const SplatShape& shape, float energy)
{
    const int row = shape.row, column = shape.column;
    const int top = std::max(row - 1, 0), bottom = std::min(row + 2, kGridSize);
    const int left = std::max(column - 1, 0), right = std::min(column + 2, kGridSize);
    if (top >= bottom || left >= right)
        return;
    // The box and the row spans are widened before any cell is written. A cell lit outside them
    // would be neither decayed nor coloured.
    litCells = litCells.isEmpty() ? juce::Rectangle<int>::leftTopRightBottom(left, top, right, bottom)
                                  : juce::Rectangle<int>::leftTopRightBottom(std::min(litCells.getX(), left),
                                                                             std::min(litCells.getY(), top),
                                                                             std::max(litCells.getRight(), right),
                                                                             std::max(litCells.getBottom(), bottom));
    for (int r = top; r < bottom; ++r)
    {
        auto& span = cellSpans[size_t(r)];
        span.first = std::min(span.first, std::int16_t(left));
        span.last = std::max(span.last, std::int16_t(right - 1));
    }

#if ULMOS_SCOPE_SSE2
    // Three cells of a row in one go; the fourth lane's weight is 0, which leaves its cell
    // (never above the cap) as it is.
    if (top == row - 1 && bottom == row + 2 && left == column - 1 && right < kGridSize)
    {
        const __m128 columnWeights = _mm_setr_ps(shape.columnWeights[0], shape.columnWeights[1], shape.columnWeights[2],
                                                 0.0f);
        const __m128 scaled = _mm_set1_ps(energy), norm = _mm_set1_ps(shape.normalise);
        const __m128 slope = _mm_set1_ps(0.14f), one = _mm_set1_ps(1.0f), cap = _mm_set1_ps(kCellCap);
        // Each load takes four floats from left onwards, so the fourth must still belong to this
        // row. Splats too close to the right edge use the scalar loop below.
        float* cells = grid.data() + size_t(top * kGridSize + left);
        for (int dr = 0; dr < 3; ++dr, cells += kGridSize)
        {
            const __m128 w = _mm_mul_ps(columnWeights, _mm_set1_ps(shape.rowWeights[dr]));
            const __m128 c = _mm_loadu_ps(cells);
            // The same operations in the same order as the scalar loop, so that splats at the
            // border and inside brighten alike. A change to one needs the same change in the
            // other.
            const __m128 added = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(scaled, w), norm),
                                            _mm_add_ps(_mm_mul_ps(slope, c), one));
            _mm_storeu_ps(cells, _mm_min_ps(_mm_add_ps(c, added), cap));
        }
        return;
    }
#endif

    for (int r = top; r < bottom; ++r)
        for (int c = left; c < right; ++c)
        {
            float& cell = grid[size_t(r * kGridSize + c)];
            const float w = shape.columnWeights[c - column + 1] * shape.rowWeights[r - row + 1];
            // The brighter a cell already is, the less it gains: at 10 it takes 1 / 2.4 = 42 % of
            // its share. This keeps busy areas from reaching the cap at once.
            cell = std::min(cell + energy * w * shape.normalise / (0.14f * cell + 1.0f), kCellCap);
        }
}

void UlmosPhosphorRenderer::syncImageFromGrid()
{
    imageDirty = false;
    // Outside both boxes the cells are dark and the pixels already transparent; so they are
    // within a row outside the spans of its cells and its pixels.
    const auto area = litPixels.isEmpty() ? litCells : litCells.isEmpty() ? litPixels : litPixels.getUnion(litCells);
    // Done after the area is worked out, which still needs the old box to find pixels that must be
    // erased.
    litPixels = litCells;
    if (area.isEmpty())
        return;

    const auto& colourTable = cellColours();
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto& pixelSpan = pixelSpans[size_t(row)];
        const auto& cellSpan = cellSpans[size_t(row)];
        // Covers the pixels lit last time as well as the cells lit now, so that pixels whose cells
        // went dark are overwritten with transparency.
        const int from = std::min(pixelSpan.first, cellSpan.first), to = std::max(pixelSpan.last, cellSpan.last);
        const float* cells = grid.data() + size_t(row * kGridSize);
        auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(row));
        RowSpan lit;
        for (int column = from; column <= to; ++column)
        {
            const float c = cells[column];
            if (c <= kDarkThreshold)
            {
                line[column].setARGB(0, 0, 0, 0);
                continue;
            }
            line[column] = colourTable.pixelFor(c);
            lit.first = std::min(lit.first, std::int16_t(column));
            lit.last = std::int16_t(column);
        }
        pixelSpan = lit;
    }
}

// Gives the target rows the trace can touch, in the coordinates of area, or an empty rectangle
// when nothing is lit. Painting clips to it and the tick repaints by it, so both agree on the
// rows.
juce::Rectangle<int> UlmosPhosphorRenderer::traceClip(juce::Rectangle<float> area) const
{
    if (! hasContent || ! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
        return {};
    // Transparent pixels leave what is below unchanged: draw only the rows around the lit
    // ones, with a margin for the filter's reach. Whole rows, because the resampler steps
    // along each row from where its span starts.
    const float scaleY = area.getHeight() / float(kGridSize);
    // With two pixels per cell and lit rows from 100 up to 120, this gives 196 to 244 below the
    // area's top, and the extra pixel on each side makes it 195 to 245.
    const float top = area.getY() + float(litPixels.getY() - 2) * scaleY;
    const float bottom = area.getY() + float(litPixels.getBottom() + 2) * scaleY;
    return juce::Rectangle<float>(area.getX() - 2.0f, top - 1.0f, area.getWidth() + 4.0f, bottom - top + 2.0f)
        .getSmallestIntegerContainer();
}

void UlmosPhosphorRenderer::paintTrace(juce::Graphics& g, juce::Rectangle<float> area) const
{
    const auto clip = traceClip(area);
    if (clip.isEmpty())
        return;
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(clip);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // A false result means that nothing has been drawn yet, so the fallback cannot blend the trace
    // twice.
    if (! drawStretched(g, image, pixelSpans.data(), area))
        g.drawImage(image, area, juce::RectanglePlacement::stretchToFit, false);
}

bool UlmosPhosphorRenderer::drawStretched(juce::Graphics& g, const juce::Image& image, const RowSpan* rowSpans,
                                          juce::Rectangle<float> area)
{
    const auto renderer = SoftwareRenderer::of(g);
    // The custom fill reproduces the interpolating resampler, so low quality, which does not
    // interpolate, is left to the caller.
    if (! renderer || ! image.isValid() || image.getFormat() != juce::Image::ARGB
        || renderer->resamplingQuality() == juce::Graphics::lowResamplingQuality)
        return false;
    // What Graphics::drawImage leads to with the software renderer, up to the fill.
    if (! renderer->hasClip() || renderer->fillColour().isTransparent())
        return true;
    const auto transform = renderer->transformWith(juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                                                       .getTransformToFit(image.getBounds().toFloat(), area));
    // The fill reads one source position for a whole target row, which shear or rotation would
    // break. Plain translations are drawn differently by the renderer and are left to it as well.
    if (SoftwareRenderer::drawsImageAsTranslation(transform) || transform.isSingularity() || transform.mat01 != 0.0f
        || transform.mat10 != 0.0f)
        return false;

    const auto clip = renderer->clipToImage(image.getBounds(), transform);
    if (clip.isEmpty())
        return true;
    const int alpha = renderer->fillColour().getAlpha();
    const auto* edges = clip.edgeTable();
    const juce::Image::BitmapData destData(renderer->target(), juce::Image::BitmapData::readWrite);
    // Without an edge table, or with another pixel format, the clip region draws the image itself.
    // That completes the request, hence true.
    if (edges == nullptr || (destData.pixelFormat != juce::Image::RGB && destData.pixelFormat != juce::Image::ARGB))
    {
        clip.drawImageTransformed(image, alpha, transform, renderer->resamplingQuality());
        return true;
    }
    const juce::Image::BitmapData srcData(image, juce::Image::BitmapData::readOnly);
    if (destData.pixelFormat == juce::Image::RGB)
    {
        StretchedImageFill<juce::PixelRGB> fill(destData, srcData, rowSpans, transform, alpha);
        edges->iterate(fill);
    }
    else
    {
        StretchedImageFill<juce::PixelARGB> fill(destData, srcData, rowSpans, transform, alpha);
        edges->iterate(fill);
    }
    return true;
}

//==============================================================================
VectorscopeSectionComponent::VectorscopeSectionComponent(UlmosAudioProcessor& processorToUse)
    : processor(processorToUse)
{
    setMouseClickGrabsKeyboardFocus(false);
}

VectorscopeSectionComponent::~VectorscopeSectionComponent() = default;

// Stores the metrics without repainting. The card, the trace square and the read-out are computed
// from them whenever they are needed.
void VectorscopeSectionComponent::updateLayout(const UlmosLayout::Metrics& newMetrics) { metrics = newMetrics; }

void VectorscopeSectionComponent::refreshFromProcessorState() { repaint(); }

void VectorscopeSectionComponent::tickAnalyzer(double dt)
{
    auto& engine = processor.getEngine();
    auto* buffer = drainBuffer.data();

    int drained = engine.readScopeSamples(buffer, kDrainCapacity);
    // Runs even when no samples arrived, because the old trace still has to decay and the gain to
    // settle.
    bool changed = renderer.advanceFrame(buffer, unsigned(drained), dt);

    // A full pass may have left a backlog: take up to three more without extra decay.
    for (int pass = 1; pass < 4 && drained >= kDrainCapacity; ++pass)
    {
        drained = engine.readScopeSamples(buffer, kDrainCapacity);
        if (drained == 0)
            break;
        // The call stands before the || on purpose: the other way round, an earlier change would
        // skip it and lose the drained samples.
        changed = renderer.advanceFrame(buffer, unsigned(drained), 0.0) || changed;
    }

    // Only the rows that the trace covers, now or at the last paint, and those of the
    // side-share read-out when it changed. Each area spans the section's whole width: the
    // trace's rows are then stretched from where a whole repaint starts them, and the
    // card's edges are not cut by the area's.
    if (changed)
    {
        const auto trace = renderer.traceClip(traceSquare());
        const auto area = trace.isEmpty()          ? paintedTrace
                          : paintedTrace.isEmpty() ? trace
                                                   : trace.getUnion(paintedTrace);
        // Set when the repaint is requested, not when it happens. Rows requested earlier stay
        // marked, so several ticks before one paint lose nothing.
        paintedTrace = trace;
        if (! area.isEmpty())
            repaint(0, area.getY(), getWidth(), area.getHeight());
    }
    // Compared with what the last paint showed, so slow drifts below one visible step add up until
    // they become visible.
    if (sideShareLook(renderer.getSideRatio()) != paintedSideShare)
    {
        const auto share = sideShareArea();
        repaint(0, share.getY(), getWidth(), share.getHeight());
    }
}

juce::Rectangle<float> VectorscopeSectionComponent::plotCard() const
{
    // The metrics use the parent's coordinates, so the component's position is subtracted. The
    // half-pixel inset leaves room for the border stroke, and the sizes are kept from going
    // negative.
    const auto plot = metrics.scopePlot - getPosition().toFloat();
    return { plot.getX() + 0.5f, plot.getY() + 0.5f, std::max(plot.getWidth() - 1.0f, 0.0f),
             std::max(plot.getHeight() - 1.0f, 0.0f) };
}

juce::Rectangle<float> VectorscopeSectionComponent::traceSquare() const
{
    const auto card = plotCard();
    const float side = std::min(card.getWidth(), card.getHeight());
    return { card.getCentreX() - side * 0.5f, card.getCentreY() - side * 0.5f, side, side };
}

// The side-share bar with its two texts.
juce::Rectangle<int> VectorscopeSectionComponent::sideShareArea() const
{
    const auto card = plotCard();
    const float u = metrics.contentScale;
    // These positions repeat those in paint and must change with them, or parts of the read-out go
    // stale. At scale 1 the bar is 4 high and the text reaches from 8 above the bar's top to 12
    // below it.
    const float barHeight = std::max(4.0f * u, 2.5f), barY = card.getBottom() - 16.0f * u;
    const float textTop = barY + barHeight * 0.5f - 10.0f * u;
    const float top = std::min(textTop, barY), bottom = std::max(textTop + 20.0f * u, barY + barHeight);
    return juce::Rectangle<float>(card.getX(), top, card.getWidth(), bottom - top)
        .getSmallestIntegerContainer()
        .expanded(2);
}

// What the side-share bar and text show of a share: its percentage, and the bar's
// width in the renderer's sub-pixel steps (0 when no bar is drawn).
std::pair<int, int> VectorscopeSectionComponent::sideShareLook(float sideRatio) const
{
    const float share = juce::jlimit(0.0f, 1.0f, sideRatio);
    const float barWidth = 124.0f * metrics.contentScale;
    // At scale 1 a share of 0.5 gives 50 and 124 * 0.5 * 256 + 1 = 15873. The added 1 keeps a
    // drawn bar distinct from the 0 of no bar.
    return { int(std::round(share * 100.0f)), share > 0.005f ? int(barWidth * share * 256.0f) + 1 : 0 };
}

void VectorscopeSectionComponent::paint(juce::Graphics& g)
{
    using Look = UlmosLookAndFeel;

    const float u = metrics.contentScale, fit = metrics.fitScale;
    const auto card = plotCard();
    const float radius = 12.0f * u;
    const float cx = card.getCentreX(), cy = card.getCentreY();

    g.setColour(UlmosColors::cardBackground);
    g.fillRoundedRectangle(card, radius);

    {
        // The rounded clip applies to the guides and the trace only. It is lifted at the end of
        // the block, so the border is drawn whole and on top of them.
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addRoundedRectangle(card, radius);
        g.reduceClipRegion(clip);

        const float side = std::min(card.getWidth(), card.getHeight());
        // The diagonals run past the square, whose sides lie at 0.5 from the centre, and the clip
        // trims them at the card.
        const float a = 0.62f * side;
        g.setColour(juce::Colour(0xff081824u));
        const float guideThickness = juce::jlimit(0.6f, 1.0f, u);
        g.drawLine(cx - a, cy - a, cx + a, cy + a, guideThickness);
        g.drawLine(cx - a, cy + a, cx + a, cy - a, guideThickness);
        renderer.paintTrace(g, traceSquare());
    }

    g.setColour(UlmosColors::cardBorder);
    g.drawRoundedRectangle(card, radius, 1.1f * u);

    g.setFont(Look::makeFont(std::max(21.0f * fit, 11.0f), true));
    g.setColour(UlmosColors::textWhite);
    Look::drawCrispText(g, "M", { cx - 21.0f * u, card.getY() + 12.0f * u, 42.0f * u, 28.0f * u },
                        juce::Justification::centred, false);
    Look::drawCrispText(g, "+S", { card.getX() + 12.0f * u, cy - 14.0f * u, 42.0f * u, 28.0f * u },
                        juce::Justification::centredLeft, false);
    Look::drawCrispText(g, "-S", { card.getRight() - 12.0f * u - 42.0f * u, cy - 14.0f * u, 42.0f * u, 28.0f * u },
                        juce::Justification::centredRight, false);

    g.setFont(Look::makeFont(std::max(18.0f * fit, 10.0f), true));
    g.setColour(juce::Colour(0xffc4d2e0u));
    const float channelY = cy - 0.24f * card.getHeight() - 14.0f * u;
    Look::drawCrispText(g, "L", { cx - 0.25f * card.getWidth() - 21.0f * u, channelY, 42.0f * u, 28.0f * u },
                        juce::Justification::centred, false);
    Look::drawCrispText(g, "R", { cx + 0.25f * card.getWidth() - 21.0f * u, channelY, 42.0f * u, 28.0f * u },
                        juce::Justification::centred, false);

    // Recorded from the same ratio that is drawn below, so that the tick can tell when the
    // read-out is out of date.
    paintedSideShare = sideShareLook(renderer.getSideRatio());
    const float share = juce::jlimit(0.0f, 1.0f, renderer.getSideRatio());
    const float barWidth = 124.0f * u, barHeight = std::max(4.0f * u, 2.5f);
    const float barX = cx - barWidth * 0.5f, barY = card.getBottom() - 16.0f * u;
    const float textTop = barY + barHeight * 0.5f - 10.0f * u;
    const juce::Rectangle<float> bar(barX, barY, barWidth, barHeight);
    const juce::Colour readoutColour = UlmosColors::textMuted.withAlpha(0.9f);

    g.setFont(Look::makeFont(std::max(16.0f * fit, 9.5f), false));
    g.setColour(readoutColour);
    Look::drawCrispText(g, "M", { barX - 48.0f * u - 5.0f * u, textTop, 48.0f * u, 20.0f * u },
                        juce::Justification::centredRight, false);

    g.setColour(UlmosColors::pillBackground);
    g.fillRoundedRectangle(bar, barHeight * 0.5f);
    if (share > 0.005f)
    {
        g.setColour(juce::Colour(0xff0268ffu).withAlpha(0.85f));
        // At least as wide as it is high, so that the rounded ends keep their shape: at scale 1 a
        // share of 0.01 would be 1.24 wide and is drawn 4 wide.
        g.fillRoundedRectangle(bar.withWidth(std::max(barWidth * share, barHeight)), barHeight * 0.5f);
    }
    g.setColour(UlmosColors::borderSubtle);
    g.drawRoundedRectangle(bar, barHeight * 0.5f, std::max(0.8f * u, 0.6f));

    g.setColour(readoutColour);
    Look::drawCrispText(g, "S " + juce::String(int(std::round(share * 100.0f))) + "%",
                        { barX + barWidth + 5.0f * u, textTop, 64.0f * u, 20.0f * u }, juce::Justification::centredLeft,
                        false);
}
} // namespace Dorveko
