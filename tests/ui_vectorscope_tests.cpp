/*
 * Checks the phosphor trace renderer against worked-out numbers, against a plain rewrite of its
 * formulas and against the framework's own image drawing, and then the scope section end to end.
 * Renderer tests pass frames of points with an elapsed time to advanceFrame() and read back the
 * grid, the image, the envelope and the side share; x carries the side signal and y the mid.
 * Section tests feed audio through a real processor, whose engine fills a ring of scope samples
 * that tickAnalyzer() drains into the renderer. The replaced operator new applies to the whole
 * program but counts only while an AllocationCounter lives on the calling thread.
 */
#include "processor/PluginProcessor.h"
#include "support/ui_base_test_helpers.h"
#include "ui/UlmosLayout.h"
#include "ui/UlmosLookAndFeel.h"
#include "ui/UlmosVectorscope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <thread>
#include <vector>

using Dorveko::UlmosLayout;
using Dorveko::UlmosPhosphorRenderer;
using Dorveko::VectorscopeSample;
using Dorveko::VectorscopeSectionComponent;
using namespace Dorveko::uiBaseTest;

// ThreadSanitizer brings its own operator new; the counting test is left out there.
#if defined(__SANITIZE_THREAD__)
#define ULMOS_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Without the sanitizer the name stays undefined, which #if reads as 0, so the blocks under "#if
// !" are compiled in.
#define ULMOS_UNDER_THREAD_SANITIZER 1
#endif
#endif

// Counts heap allocations made through operator new on a thread that asks for it.
namespace
{
// One flag per thread, so allocations made meanwhile by other threads are not counted.
thread_local bool countAllocations = false;
std::atomic<int> allocationCount { 0 };

// Switches counting on for its own lifetime. Counters must not overlap: constructing one sets the
// shared total back to 0, and destroying one switches its thread's flag off.
struct AllocationCounter
{
    AllocationCounter()
    {
        allocationCount = 0;
        countAllocations = true;
    }
    ~AllocationCounter() { countAllocations = false; }
    int count() const { return allocationCount.load(); }
};
} // namespace

#if ! ULMOS_UNDER_THREAD_SANITIZER
void* operator new(std::size_t size)
{
    // The flag is tested first, so code outside a counter pays just for reading it. Memory taken
    // with malloc directly does not pass through here and is not counted.
    if (countAllocations)
        ++allocationCount;
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The plain and sized forms are replaced as a set: memory from the operator new above comes from
// malloc and has to go back through free, whichever form the compiler picks.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace
{
constexpr int kGrid = UlmosPhosphorRenderer::kGridSize;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The elapsed time of one display tick at 30 ticks per second.
constexpr double kTick = 1.0 / 30.0;

// The start value 0.0 is a double, so the float cells are summed in double precision and small
// contributions are not lost.
double gridSum(const UlmosPhosphorRenderer& r)
{
    const auto& g = r.getGrid();
    return std::accumulate(g.begin(), g.end(), 0.0);
}

// Counting cells above 0 is enough, because the decay sets cells at or below 0.0012 to exactly 0.
int litCells(const UlmosPhosphorRenderer& r)
{
    const auto& g = r.getGrid();
    return int(std::count_if(g.begin(), g.end(), [](float c) { return c > 0.0f; }));
}

// The grid is stored row by row, with row 0 at the top of the plot.
float cell(const UlmosPhosphorRenderer& r, int row, int column) { return r.getGrid()[size_t(row * kGrid + column)]; }

// Connected groups of lit cells (4-neighbourhood).
int countClusters(const UlmosPhosphorRenderer& r)
{
    // A flood fill with its own stack: each lit cell that no earlier group has reached starts a
    // new group and pulls in its lit neighbours.
    std::vector<bool> seen(size_t(kGrid * kGrid), false);
    int clusters = 0;
    std::vector<int> stack;
    for (int start = 0; start < kGrid * kGrid; ++start)
    {
        if (seen[size_t(start)] || r.getGrid()[size_t(start)] <= 0.0f)
            continue;
        ++clusters;
        stack.push_back(start);
        // Cells are marked when they are pushed, not when they are popped, so none gets onto the
        // stack twice.
        seen[size_t(start)] = true;
        while (! stack.empty())
        {
            const int index = stack.back();
            stack.pop_back();
            const int row = index / kGrid, column = index % kGrid;
            const int neighbours[4][2] = {
                { row - 1, column }, { row + 1, column }, { row, column - 1 }, { row, column + 1 }
            };
            for (const auto& n : neighbours)
            {
                // Checked on row and column before the index is formed; column -1 would otherwise
                // turn into the last cell of the row above.
                if (n[0] < 0 || n[0] >= kGrid || n[1] < 0 || n[1] >= kGrid)
                    continue;
                const int next = n[0] * kGrid + n[1];
                if (! seen[size_t(next)] && r.getGrid()[size_t(next)] > 0.0f)
                {
                    seen[size_t(next)] = true;
                    stack.push_back(next);
                }
            }
        }
    }
    return clusters;
}

// One real point padded with non-finite ones: the frame's count without a second splat.
std::vector<VectorscopeSample> onePointFrame(VectorscopeSample point, int count)
{
    // Non-finite points are skipped when drawing but still count towards the frame's size, which
    // sets the energy per point. count must be at least 1 for the real point to have a place.
    std::vector<VectorscopeSample> frame(size_t(count), VectorscopeSample { kNaN, kNaN });
    frame[0] = point;
    return frame;
}

bool advance(UlmosPhosphorRenderer& r, const std::vector<VectorscopeSample>& frame, double dt)
{
    return r.advanceFrame(frame.data(), unsigned(frame.size()), dt);
}

// Plot value that lands on the centre of a grid column.
float valueAtCellCentre(int column) { return ((float(column) + 0.5f) / 319.0f - 0.5f) / 0.45f; }

// i is an absolute sample index at 48 kHz, so a caller that keeps counting gets a continuous tone
// across frames and blocks.
float sine(int i, double hz = 220.0, double phase = 0.0)
{
    return float(0.7 * std::sin(juce::MathConstants<double>::twoPi * hz * i / 48000.0 + phase));
}

TEST(PhosphorRules, SoftClipAndPlotMapping)
{
    // Up to 0.88 the value passes unchanged. Beyond that the excess u = (|v| - 0.88) / 0.12 is
    // squeezed to 0.88 + 0.12 u / (1 + u): 1.0 gives u = 1 and 0.94, and 0.94 gives u = 0.5 and
    // 0.92. The sign is kept, and non-finite input becomes 0.
    const std::pair<float, float> clip[] = {
        { 0.0f, 0.0f },     { 0.5f, 0.5f },
        { -0.88f, -0.88f }, { 1.0f, 0.94f },
        { -1.0f, -0.94f },  { 0.94f, 0.88f + 0.12f * 0.5f / 1.5f },
        { kNaN, 0.0f },     { std::numeric_limits<float>::infinity(), 0.0f },
    };
    for (const auto& [in, out] : clip)
        EXPECT_NEAR(UlmosPhosphorRenderer::softClip(in), out, 1e-6) << in;
    EXPECT_LT(UlmosPhosphorRenderer::softClip(1e6f), 1.0f + 1e-6f);
    EXPECT_GT(UlmosPhosphorRenderer::softClip(1e6f), 0.999f);
    EXPECT_NEAR(UlmosPhosphorRenderer::softClip(0.8800001f), 0.88f, 1e-5); // continuous at the knee

    // The plot maps v to (0.5 + 0.45 v) x 319 cells, so 1.0 lands on 303.05 and -1.0 on 15.95. The
    // y axis is flipped because rows count downwards.
    EXPECT_NEAR(UlmosPhosphorRenderer::plotX(1.0f), 303.05f, 1e-3);
    EXPECT_NEAR(UlmosPhosphorRenderer::plotX(-1.0f), 15.95f, 1e-3);
    EXPECT_NEAR(UlmosPhosphorRenderer::plotY(1.0f), 15.95f, 1e-3);
    EXPECT_NEAR(UlmosPhosphorRenderer::plotY(0.0f), 159.5f, 1e-3);
}

TEST(PhosphorEnergy, PerPointEnergyByFrameSize)
{
    struct Case
    {
        float radius;
        int count;
        double dt;
        double energy;
    };
    // Up to 32 points share 1.65 / sqrt(count) each. Above that each gets 240 x time x level /
    // count, where time is 30 dt limited to 0.15 to 3 (1 when dt is 0) and level is (rms radius -
    // 0.0018) / 0.008 limited to 0.01 to 1. A radius of 0.0058 gives 0.004 / 0.008 = 0.5.
    const Case cases[] = {
        { 0.3f, 1, 0.0, 1.65 },
        { 0.3f, 4, 0.0, 1.65 / 2.0 },
        { 0.3f, 32, kTick, 1.65 / std::sqrt(32.0) },
        { 0.0058f, 33, 0.0, 240.0 * 0.5 / 33.0 },   // level term halfway
        { 0.3f, 33, 0.0, 240.0 / 33.0 },            // level term at its ceiling
        { 0.00185f, 40, 0.0, 240.0 * 0.01 / 40.0 }, // level term at its floor
        { 0.3f, 100, kTick, 240.0 / 100.0 },        // 30 dt = 1
        { 0.3f, 100, 0.2, 720.0 / 100.0 },          // 30 dt limited to 3
        { 0.3f, 100, 0.001, 240.0 * 0.15 / 100.0 }, // ... and to 0.15
    };
    for (const auto& c : cases)
    {
        // A fresh renderer for each case: there is no earlier point to draw a line from, and the
        // cells start at 0, where saturation takes nothing away.
        UlmosPhosphorRenderer r;
        // A point off the axes so that no gain or clipping moves it outside the grid.
        const float v = c.radius / std::sqrt(2.0f);
        EXPECT_TRUE(advance(r, onePointFrame({ v, v }, c.count), c.dt));
        // The weights of a splat add up to 1, so the sum over the grid is the energy of the single
        // drawn point.
        EXPECT_NEAR(gridSum(r), c.energy, c.energy * 1e-4) << c.radius << " " << c.count << " " << c.dt;
    }
}

TEST(PhosphorEnergy, SplatIsAGaussianOfUnitSum)
{
    UlmosPhosphorRenderer r;
    // (200.5 / 319 - 0.5) / 0.45 is about 0.286, below the soft clip's knee, so the point falls on
    // the exact centre of column 200.
    const float v = valueAtCellCentre(200);
    r.advanceFrame(std::vector<VectorscopeSample> { { v, v } }.data(), 1, 0.0);
    const int row = 118; // plotY(v) = 319 - plotX(v) = 118.5, the centre of row 118
    // The weight of a cell one step from the centre, about 0.381; a diagonal neighbour gets its
    // square. The nine weights sum to (1 + 2 x 0.381)² = 3.106, so the centre takes 1.65 / 3.106 =
    // 0.531, a side neighbour 0.203 and a corner 0.077.
    const double weight = std::exp(-0.96450615);
    const double centreShare = 1.0 / ((1 + 2 * weight) * (1 + 2 * weight));
    EXPECT_NEAR(cell(r, row, 200), 1.65 * centreShare, 2e-3);
    EXPECT_NEAR(cell(r, row, 201), 1.65 * centreShare * weight, 2e-3);
    EXPECT_NEAR(cell(r, row + 1, 201), 1.65 * centreShare * weight * weight, 2e-3);
    EXPECT_EQ(litCells(r), 9);
}

TEST(PhosphorEnergy, BrightCellsSaturateAtTheCap)
{
    UlmosPhosphorRenderer r;
    const std::vector<VectorscopeSample> point { { 0.2f, 0.2f } };
    // Each added splat is divided by 1 + 0.14 x the cell's value, 3.24 at a value of 16, so growth
    // slows without stopping and the hard cap is what ends it. dt is 0 so that nothing decays in
    // between.
    for (int i = 0; i < 2000; ++i)
        advance(r, point, 0.0);
    const auto& g = r.getGrid();
    EXPECT_FLOAT_EQ(*std::max_element(g.begin(), g.end()), 16.0f);
}

TEST(PhosphorLines, StepsFollowTheDistance)
{
    // Two points of one frame, the second `cells` away horizontally; without
    // saturation the sum would be e * (1 + n * n^-0.45).
    struct Case
    {
        float cells;
        int steps;
    };
    // The step count is the distance in cells rounded up, and at least 1: 0.9 gives 1, 1.4 gives 2
    // and 10.2 gives 11.
    const Case cases[] = { { 0.0f, 1 }, { 0.9f, 1 }, { 1.4f, 2 }, { 2.6f, 3 }, { 10.2f, 11 } };
    for (const auto& c : cases)
    {
        UlmosPhosphorRenderer r;
        // One cell is 1 / (0.45 x 319), about 0.007, in plot values.
        const float x0 = 0.1f, dx = c.cells / (0.45f * 319.0f);
        advance(r, { { x0, 0.1f }, { x0 + dx, 0.1f } }, 0.0);
        const double e = 1.65 / std::sqrt(2.0);
        // The first point is splatted with the full e; each of the n steps of the line then gets e
        // x n^-0.45. For two steps that is e x (1 + 2^0.55), about 2.46 e.
        const double linear = e * (1.0 + c.steps * std::pow(double(c.steps), -0.45));
        // Neighbouring splats overlap, and a cell that is already lit takes in less, so the real
        // sum lies somewhat below the linear one.
        EXPECT_LT(gridSum(r), linear + 1e-4) << c.cells;
        EXPECT_GT(gridSum(r), 0.9 * linear) << c.cells;
    }
}

TEST(PhosphorLines, AJumpAcrossThePlotTakesAtMost24Splats)
{
    UlmosPhosphorRenderer r;
    // 0.9 soft clips to about 0.897, which puts the points some 258 cells apart on each axis. 24
    // steps of about 10.7 cells per axis leave gaps between the 3 x 3 splats, so each one is a
    // cluster of its own.
    advance(r, { { -0.9f, -0.9f }, { 0.9f, 0.9f } }, 0.0);
    EXPECT_EQ(countClusters(r), 25); // the first point, then 24 steps of ~15 cells
}

TEST(PhosphorLines, SilenceDrawsNothingAndANaNDoesNotBreakTheLine)
{
    UlmosPhosphorRenderer silent;
    // Points with both coordinates under 0.0001 draw nothing when the point before was as quiet,
    // so a silent frame on a dark grid reports no change.
    EXPECT_FALSE(advance(silent, std::vector<VectorscopeSample>(64), kTick));
    EXPECT_EQ(litCells(silent), 0);
    EXPECT_FALSE(silent.hasVisibleContent());

    UlmosPhosphorRenderer r;
    advance(r, { { 0.1f, 0.1f }, { kNaN, 0.5f }, { 0.2f, 0.1f }, { 0.4f, std::numeric_limits<float>::infinity() } },
            0.0);
    // The points at 0.1 and 0.2 are about 14.4 cells apart, drawn in 15 steps of under one cell,
    // so the line has no gaps. The unusable points leave the remembered previous point as it was.
    EXPECT_EQ(countClusters(r), 1); // one line from the first to the third point
    // softClip() turns a NaN into 0, the centre column. A NaN point that was plotted after all
    // would light cells here, at column 159 and the height of its valid y.
    const int centreColumn = 159, rowAtHalf = int(UlmosPhosphorRenderer::plotY(0.5f));
    for (int row = rowAtHalf - 3; row <= rowAtHalf + 3; ++row)
        EXPECT_EQ(cell(r, row, centreColumn), 0.0f);
    const int lineRow = int(UlmosPhosphorRenderer::plotY(0.1f));
    for (float x = 0.1f; x <= 0.2f; x += 0.01f)
        EXPECT_GT(cell(r, lineRow, int(UlmosPhosphorRenderer::plotX(x))), 0.0f) << x;
}

TEST(PhosphorDecay, CellsFadeWithATimeConstantOfAFifthOfASecond)
{
    UlmosPhosphorRenderer r;
    advance(r, { { 0.3f, 0.2f } }, 0.0);
    // A copy and not a reference, because the next frame changes the grid in place.
    const auto before = r.getGrid();
    // A frame without samples may pass a null pointer; it still decays the grid, and returns true
    // because cells changed.
    EXPECT_TRUE(r.advanceFrame(nullptr, 0, 0.1));
    const float factor = std::exp(-0.5f);
    for (size_t i = 0; i < before.size(); ++i)
    {
        // Cells fade by exp(-dt / 0.2), here exp(-0.5) = 0.607. A result of 0.0012 or less is set
        // to exactly 0.
        const float expected = before[i] * factor <= 0.0012f ? 0.0f : before[i] * factor;
        ASSERT_NEAR(r.getGrid()[i], expected, 1e-6f) << i;
    }

    // dt of 0 never decays; a non-finite dt neither.
    const auto held = r.getGrid();
    r.advanceFrame(nullptr, 0, 0.0);
    EXPECT_EQ(r.getGrid(), held);
    r.advanceFrame(nullptr, 0, std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.getGrid(), held);
}

TEST(PhosphorDecay, ALitGridGoesDarkWithOneLastChange)
{
    UlmosPhosphorRenderer r;
    const std::vector<VectorscopeSample> point { { 0.2f, 0.2f } };
    for (int i = 0; i < 2000; ++i)
        advance(r, point, 0.0); // the brightest cells reach the cap of 16

    int ticks = 0;
    // advanceFrame() returns true while a frame changes the grid, so the loop runs until a tick
    // finds it dark. The limit of 1000 keeps a grid that fails to go dark from hanging the test.
    while (r.advanceFrame(nullptr, 0, kTick) && ticks < 1000)
        ++ticks;
    // 0.2 s * ln(16 / 0.0012) is about 1.9 s: 57 ticks lit, one more reports the change.
    EXPECT_FALSE(r.hasVisibleContent());
    EXPECT_GE(ticks, 55);
    EXPECT_LE(ticks, 58);
    EXPECT_EQ(litCells(r), 0);
    EXPECT_FALSE(r.advanceFrame(nullptr, 0, kTick));
}

TEST(PhosphorEnvelope, SteadyLevelsGiveTheDisplayGain)
{
    // The gain is not monotonic: it climbs from 1 for very quiet frames to its highest value here,
    // 4.2 at a level of 0.012, and comes back down to 1 at 0.4.
    const std::pair<float, float> cases[] = { { 0.01f, 3.55f }, { 0.012f, 4.2f }, { 0.05f, 3.99f }, { 0.1f, 2.46f },
                                              { 0.2f, 1.51f },  { 0.4f, 1.0f },   { 0.002f, 1.0f } };
    for (const auto& [level, gain] : cases)
    {
        UlmosPhosphorRenderer r;
        const std::vector<VectorscopeSample> frame(100, VectorscopeSample { 0.0f, level });
        // Several ticks at the same level, so that the smoothed gain has settled before it is
        // read.
        for (int i = 0; i < 10; ++i)
            advance(r, frame, kTick);
        EXPECT_NEAR(r.getDisplayGain(), gain, 0.01f) << level;
    }
}

TEST(PhosphorEnvelope, FollowsRisingFasterThanFallingAndRelaxesWithoutSignal)
{
    UlmosPhosphorRenderer r;
    advance(r, std::vector<VectorscopeSample>(50, VectorscopeSample { 0.0f, 0.1f }), kTick);
    EXPECT_FLOAT_EQ(r.getEnvelopeLevel(), 0.1f); // the first reading is taken as it is

    advance(r, std::vector<VectorscopeSample>(50, VectorscopeSample { 0.0f, 0.5f }), kTick);
    // A rise uses a time constant of 0.22 s: one tick covers 1 - exp(-0.152) = 14 % of the way,
    // from 0.1 to about 0.156.
    EXPECT_NEAR(r.getEnvelopeLevel(), 0.1f + 0.4f * (1.0f - std::exp(-kTick / 0.22)), 1e-5);
    const float risen = r.getEnvelopeLevel();
    advance(r, std::vector<VectorscopeSample>(50, VectorscopeSample { 0.0f, 0.1f }), kTick);
    // A fall uses 0.9 s, so one tick covers just 3.6 % of the way back.
    EXPECT_NEAR(r.getEnvelopeLevel(), risen + (0.1f - risen) * (1.0f - std::exp(-kTick / 0.9)), 1e-5);

    // Frames of elapsed time 0 (the backlog) leave the envelope alone.
    const float level = r.getEnvelopeLevel(), gain = r.getDisplayGain();
    advance(r, std::vector<VectorscopeSample>(50, VectorscopeSample { 0.0f, 0.9f }), 0.0);
    EXPECT_EQ(r.getEnvelopeLevel(), level);
    EXPECT_EQ(r.getDisplayGain(), gain);

    // Without samples the level relaxes towards 0.08 and the gain towards 1, both at the slow rate
    // of a fall.
    const float a = 1.0f - std::exp(-float(kTick) / 0.9f);
    r.advanceFrame(nullptr, 0, kTick);
    EXPECT_NEAR(r.getEnvelopeLevel(), level + (0.08f - level) * a, 1e-5);
    EXPECT_NEAR(r.getDisplayGain(), gain + (1.0f - gain) * a, 1e-5);
}

TEST(PhosphorDiagnostics, SideShareOfMonoAntiPhaseAndSilence)
{
    UlmosPhosphorRenderer r;
    // Side alone is (x, 0) and mid alone is (0, y), so the side share of a frame is 1 for the
    // first and 0 for the second.
    const std::vector<VectorscopeSample> antiPhase(200, VectorscopeSample { 0.5f, 0.0f });
    const std::vector<VectorscopeSample> mono(200, VectorscopeSample { 0.0f, 0.5f });

    advance(r, antiPhase, kTick);
    EXPECT_FLOAT_EQ(r.getFrameSideRatio(), 1.0f);
    // The shown share starts at 0 and follows the frame's share with a time constant of 0.12 s;
    // one tick brings it to about 0.243.
    EXPECT_NEAR(r.getSideRatio(), 1.0f - std::exp(-kTick / 0.12), 1e-5);
    EXPECT_NEAR(r.getFrameRmsRadius(), 0.5f, 1e-6);

    advance(r, mono, 0.0); // a backlog pass takes the frame value directly
    EXPECT_FLOAT_EQ(r.getSideRatio(), 0.0f);

    // 60 ticks are 2 s, many time constants, so the share has all but reached 1.
    for (int i = 0; i < 60; ++i)
        advance(r, antiPhase, kTick);
    EXPECT_NEAR(r.getSideRatio(), 1.0f, 1e-4);

    // Digital silence holds the reading; an empty ring lets it fall.
    advance(r, std::vector<VectorscopeSample>(200), kTick);
    EXPECT_NEAR(r.getSideRatio(), 1.0f, 1e-4);
    EXPECT_FLOAT_EQ(r.getFrameSideRatio(), 0.0f);
    const float held = r.getSideRatio();
    r.advanceFrame(nullptr, 0, kTick);
    // With no samples at all the share falls towards 0, with a time constant of 0.35 s.
    EXPECT_NEAR(r.getSideRatio(), held * std::exp(-kTick / 0.35), 1e-5);
    EXPECT_FLOAT_EQ(r.getFrameRmsRadius(), 0.0f);
}

// The trace's colour bands, opaque, from deep blue-cyan to near-white cyan.
juce::Colour expectedTraceColour(float t)
{
    struct Band
    {
        float from, to, red0, red1, green0, green1;
    };
    // Red and green run linearly within each band and meet at its ends, (8, 184) at 0.45 and (80,
    // 240) at 0.86; blue stays at 255 throughout.
    const Band bands[] = { { 0.0f, 0.45f, 0, 8, 92, 184 },
                           { 0.45f, 0.86f, 8, 80, 184, 240 },
                           { 0.86f, 1.0f, 80, 215, 240, 255 } };
    // A band ends just before its upper limit. The second condition lets the last band take t = 1
    // as well.
    for (const auto& b : bands)
        if (t < b.to || b.to == 1.0f)
        {
            const float s = (t - b.from) / (b.to - b.from);
            return juce::Colour(juce::uint8(b.red0 + (b.red1 - b.red0) * s),
                                juce::uint8(b.green0 + (b.green1 - b.green0) * s), juce::uint8(255));
        }
    return {};
}

TEST(PhosphorImage, ColourMapOfTheGrid)
{
    UlmosPhosphorRenderer r;
    // A dim point, a brighter one and one driven to the cap: every band appears.
    advance(r, { { 0.25f, 0.1f } }, 0.0);
    // With dt at 0 the energy piles up. The first of these frames also draws a line from the point
    // of the frame before, since the previous point is kept from frame to frame.
    for (int i = 0; i < 3; ++i)
        advance(r, { { -0.3f, 0.2f } }, 0.0);
    for (int i = 0; i < 400; ++i)
        advance(r, { { 0.0f, -0.4f } }, 0.0);
    const auto& image = r.getImage();
    ASSERT_EQ(image.getWidth(), kGrid);
    ASSERT_EQ(image.getFormat(), juce::Image::ARGB);

    int checked = 0;
    bool bandsSeen[3] = {};
    for (int row = 0; row < kGrid; ++row)
        for (int column = 0; column < kGrid; ++column)
        {
            const float c = cell(r, row, column);
            const auto pixel = image.getPixelAt(column, row);
            // Cells at or below the dark threshold must be fully transparent, with no leftover
            // colour.
            if (c <= 0.0012f)
            {
                ASSERT_EQ(pixel.getARGB(), 0u) << row << " " << column;
                continue;
            }
            // The brightness t approaches 1 as the cell grows: a cell of 0.48 gives t = 0.5, the
            // second band, with an alpha of about 148.
            const float t = std::min(c / (c + 0.48f), 1.0f);
            const int alpha = int(juce::jlimit(12.0f, 255.0f, 255.0f * std::pow(t, 0.78f)));
            const auto expected = expectedTraceColour(t).withAlpha(juce::uint8(alpha));
            // The image stores colours multiplied by alpha, so a faint pixel keeps fewer colour
            // steps; at an alpha of 63 one stored step is already worth about 4 levels. Hence the
            // wider tolerance below 64.
            EXPECT_TRUE(coloursNear(pixel, expected, alpha < 64 ? 12 : 4)) << row << " " << column << " t " << t;
            ++checked;
            bandsSeen[t < 0.45f ? 0 : t < 0.86f ? 1 : 2] = true;
        }
    // Three separate splats would be 27 cells, so more than that shows the joining lines were
    // compared too.
    EXPECT_GT(checked, 27);
    EXPECT_TRUE(bandsSeen[0] && bandsSeen[1] && bandsSeen[2]);
}

// The image takes lit cells' pixels from a table of steps; every float a lit cell can
// hold, from just above the dark threshold up to the cap, must get the colour map's pixel.
TEST(PhosphorImage, TabledColoursMatchTheColourMapForEveryLitCellValue)
{
    // For positive floats the order of the bit patterns is the order of the values, so counting
    // the bits up by one visits each float in the range in turn. memcpy reads them without
    // breaking the aliasing rules.
    const auto bitsOf = [](float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    };
    // The float right after 0.0012 is the smallest value a lit cell can hold.
    const std::uint32_t first = bitsOf(0.0012f) + 1, last = bitsOf(16.0f);
    // About 115 million values: a share of them on each of a few threads.
    struct Share
    {
        long long mismatches = 0;
        float firstMismatch = 0.0f;
    };
    // hardware_concurrency() may return 0 when the count is unknown; the limit turns that into one
    // thread.
    const unsigned threads = juce::jlimit(1u, 8u, std::thread::hardware_concurrency());
    // Sized before the threads start, so the elements stay put and each worker writes to its own
    // without a lock.
    std::vector<Share> shares(threads);
    std::vector<std::thread> workers;
    // Rounded up so that the shares together cover the range; with 10 values on 4 threads, (10 -
    // 1) / 4 + 1 = 3 each, and the last share is cut to 1.
    const std::uint32_t span = (last - first) / threads + 1;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            const std::uint32_t from = first + i * span, to = std::min(last, from + span - 1);
            // The second condition ends the loop if the counter wraps past the largest 32-bit
            // value.
            for (std::uint32_t bits = from; bits <= to && bits >= from; ++bits)
            {
                float c;
                std::memcpy(&c, &bits, sizeof c);
                if (UlmosPhosphorRenderer::tabledColourForCell(c).getNativeARGB()
                    != UlmosPhosphorRenderer::colourForCell(c).getNativeARGB())
                    if (shares[i].mismatches++ == 0)
                        shares[i].firstMismatch = c;
            }
        });
    // The results may be read only after the joins.
    for (auto& w : workers)
        w.join();
    long long mismatches = 0;
    float firstMismatch = 0.0f;
    for (const auto& share : shares)
    {
        // The shares lie in ascending order, so the first one with a mismatch holds the smallest
        // mismatching value.
        if (mismatches == 0 && share.mismatches > 0)
            firstMismatch = share.firstMismatch;
        mismatches += share.mismatches;
    }
    EXPECT_EQ(mismatches, 0) << "first at " << firstMismatch;

    for (const float dark : { -1.0f, 0.0f, 0.0012f })
        EXPECT_EQ(UlmosPhosphorRenderer::tabledColourForCell(dark).getNativeARGB(), 0u) << dark;
    EXPECT_EQ(UlmosPhosphorRenderer::colourForCell(16.0f).getAlpha(), 249); // t = 16 / 16.48 at the cap
}

// The plain formulas, cell by cell over the whole grid, for the renderer's grid and image to
// match bit for bit: where the renderer keeps track of lit cells it must not change a bit.
class PlainPhosphor
{
public:
    std::vector<float> grid = std::vector<float>(size_t(kGrid * kGrid), 0.0f);

    // gain and rmsRadius: the renderer's values for the frame (it updates them before plotting).
    void frame(const std::vector<VectorscopeSample>& samples, double dt, float gain, float rmsRadius)
    {
        // The decay comes before the new samples are plotted, so a frame's own points are not
        // faded by its elapsed time.
        if (dt > 0.0)
        {
            // A non-finite dt gives a factor of 1, which leaves the brightness alone.
            const float f = std::isfinite(dt) ? float(std::exp(-dt / 0.2)) : 1.0f;
            for (auto& c : grid)
                c = c * f > 0.0012f ? c * f : 0.0f;
        }
        if (samples.empty())
            return;
        const auto count = float(samples.size());
        // An elapsed time of 0 gets the energy of one full tick, 240, instead of nothing.
        const float base = dt > 0.0 ? 240.0f * juce::jlimit(0.15f, 3.0f, float(30.0 * dt)) : 240.0f;
        // The switch lies between 32 and 33 samples. Frames above it share a budget that depends
        // on time and level; smaller ones get a fixed amount per point.
        const float energy = samples.size() > 32
                                 ? base * juce::jlimit(0.01f, 1.0f, (rmsRadius - 0.0018f) / 0.008f) / count
                                 : 1.65f / std::max(std::sqrt(count), 1.0f);
        const auto quiet = [](VectorscopeSample s) { return std::abs(s.x) < 0.0001f && std::abs(s.y) < 0.0001f; };
        const auto plot = [gain](VectorscopeSample s) {
            return std::pair(UlmosPhosphorRenderer::plotX(UlmosPhosphorRenderer::softClip(s.x * gain)),
                             UlmosPhosphorRenderer::plotY(UlmosPhosphorRenderer::softClip(s.y * gain)));
        };
        for (const auto& s : samples)
        {
            if (! std::isfinite(s.x) || ! std::isfinite(s.y))
                continue;
            // After silence, or at the very start, a point begins a new trace with a single splat.
            // Going from a loud point into silence still draws the line to the quiet point; two
            // quiet points in a row draw nothing.
            const bool previousQuiet = ! hasPrevious || quiet(previous);
            if (! (previousQuiet && quiet(s)))
            {
                const auto [px, py] = plot(s);
                if (previousQuiet)
                    splat(px, py, energy);
                else
                {
                    // The previous point is plotted again with this frame's gain, so the line may
                    // start a little off from where the point was drawn under an earlier gain.
                    const auto [qx, qy] = plot(previous);
                    const float dx = px - qx, dy = py - qy;
                    int steps = std::min(int(std::ceil(std::sqrt(dx * dx + dy * dy))), 24);
                    steps = steps < 2 ? 1 : steps;
                    // The power is taken in double and then narrowed. Each float and double
                    // conversion here counts, because the test compares bits.
                    const float share = energy * float(1.0 / std::pow(double(steps), 0.45));
                    // Starts at 1 because the line's start was already splatted as the end of the
                    // one before.
                    for (int j = 1; j <= steps; ++j)
                    {
                        const float t = float(j) / float(steps);
                        splat(qx + dx * t, qy + dy * t, share);
                    }
                }
            }
            // Quiet points are remembered too, non-finite ones are not; that is how a NaN gap is
            // bridged while silence breaks the line.
            previous = s;
            hasPrevious = true;
        }
    }

private:
    void splat(float x, float y, float energy)
    {
        const float column = std::floor(x), row = std::floor(y);
        // The distance from the centre of the point's cell, at most half a cell each way, so the 3
        // x 3 block is always centred on the cell that holds the point.
        const float ox = juce::jlimit(-0.5f, 0.5f, x - column - 0.5f), oy = juce::jlimit(-0.5f, 0.5f, y - row - 0.5f);
        float wc[3], wr[3];
        for (int k = 0; k < 3; ++k)
        {
            const float dc = float(k - 1) - ox, dr = float(k - 1) - oy;
            wc[k] = std::exp(-0.96450615f * dc * dc);
            wr[k] = std::exp(-0.96450615f * dr * dr);
        }
        // The sum of the nine products, factored into columns times rows; dividing by it makes the
        // splat add up to energy.
        const float sum = (wc[0] + wc[1] + wc[2]) * (wr[0] + wr[1] + wr[2]);
        const float z = sum > 0.0f ? 1.0f / sum : 1.0f;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
            {
                const int r = int(row) + dr, c = int(column) + dc;
                // Parts that fall outside the grid are dropped after the weights were normalised,
                // so their energy is lost and not spread over the cells inside.
                if (r < 0 || r >= kGrid || c < 0 || c >= kGrid)
                    continue;
                float& cellValue = grid[size_t(r * kGrid + c)];
                // The order of the operations is part of the expected result; regrouping them
                // could change the last bit.
                cellValue = std::min(cellValue + energy * (wc[dc + 1] * wr[dr + 1]) * z / (0.14f * cellValue + 1.0f),
                                     16.0f);
            }
    }

    // Kept between frames so that a line joins the end of one frame to the start of the next.
    VectorscopeSample previous {};
    bool hasPrevious = false;
};

TEST(PhosphorImage, GridAndImageMatchThePlainFormulasFrameByFrame)
{
    using Signal = std::function<VectorscopeSample(int, juce::Random&)>;
    const std::pair<const char*, Signal> signals[] = {
        { "ellipse",
          [](int i, juce::Random&) {
              return VectorscopeSample { 0.3f * sine(i), 0.7f * sine(i, 220.0, 0.9) };
          } },
        { "beeps with silence",
          [](int i, juce::Random&) {
              // 700 samples of tone, then 700 of silence, which lets the grid decay and forces
              // fresh trace starts.
              const bool on = (i / 700) % 2 == 0;
              return on ? VectorscopeSample { -0.25f * sine(i, 880.0), 0.25f * sine(i, 880.0) } : VectorscopeSample {};
          } },
        { "jumps beyond full scale",
          [](int, juce::Random& random) {
              // Random points up to 1.5 either way exercise the soft clip and the limit of 24
              // steps.
              return VectorscopeSample { 3.0f * random.nextFloat() - 1.5f, 3.0f * random.nextFloat() - 1.5f };
          } },
        { "quiet with gaps of NaN",
          [](int i, juce::Random& random) {
              // About one sample in 50 is unusable because of its x, although its y is fine.
              if (random.nextInt(50) == 0)
                  return VectorscopeSample { kNaN, 0.1f };
              return VectorscopeSample { 0.004f * sine(i, 330.0), 0.003f * sine(i, 110.0) };
          } },
        { "mono",
          [](int i, juce::Random&) {
              return VectorscopeSample { 0.0f, 0.9f * sine(i, 60.0) };
          } },
    };
    // The sizes include empty frames, a single point and both sides of the 32-sample switch.
    const int frameSizes[] = { 1600, 0, 1, 32, 33, 4096, 7, 1600, 0, 0 };
    const double steps[] = { kTick, kTick, 0.0,  kTick, 0.25, 0.0, std::numeric_limits<double>::infinity(),
                             kTick, 0.4,   kTick };

    for (const auto& [name, signal] : signals)
    {
        // A fixed seed, so a failure comes back with the same frame number and pixel.
        juce::Random random(42);
        UlmosPhosphorRenderer renderer;
        PlainPhosphor plain;
        int clock = 0;
        for (int f = 0; f < 60; ++f)
        {
            std::vector<VectorscopeSample> frame(static_cast<size_t>(frameSizes[f % 10]));
            for (auto& s : frame)
                s = signal(clock++, random);
            // 7 and 10 share no factor, so ten frames use each elapsed time once, in a different
            // order from the sizes. The pairs then repeat: the 4096-sample frame gets 0 each time,
            // and an empty frame gets the infinite one.
            const double dt = steps[(f * 7) % 10];
            advance(renderer, frame, dt);
            // The renderer has to go first, because the plain version borrows the gain and the rms
            // radius it worked out for this same frame.
            plain.frame(frame, dt, renderer.getDisplayGain(), renderer.getFrameRmsRadius());

            // Compared as bytes, so even a difference in the last bit of a cell fails.
            ASSERT_EQ(std::memcmp(renderer.getGrid().data(), plain.grid.data(), plain.grid.size() * sizeof(float)), 0)
                << name << ", frame " << f;
            // The stored premultiplied pixels are compared directly; getPixelAt() would undo the
            // premultiplication and could hide small differences.
            const juce::Image::BitmapData pixels(renderer.getImage(), juce::Image::BitmapData::readOnly);
            for (int row = 0; row < kGrid; ++row)
                for (int column = 0; column < kGrid; ++column)
                    ASSERT_EQ(
                        reinterpret_cast<const juce::PixelARGB*>(pixels.getLinePointer(row))[column].getNativeARGB(),
                        UlmosPhosphorRenderer::tabledColourForCell(cell(renderer, row, column)).getNativeARGB())
                        << name << ", frame " << f << ", pixel " << column << " " << row;
        }
    }
}

//==============================================================================
// The trace's own stretch against the framework's drawImage, byte for byte: random sparse
// images (strokes touching the borders too) drawn into random backgrounds, over random areas
// at the scales and clips the editor meets.
using RowSpan = UlmosPhosphorRenderer::RowSpan;

juce::Image randomSparseImage(juce::Random& random, int width, int height, std::vector<RowSpan>& spans)
{
    // A software image keeps its pixels in plain memory, which the strokes write to directly.
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        const int strokes = random.nextInt({ 1, 10 });
        for (int s = 0; s < strokes; ++s)
        {
            // One start in four lies on the left or right border, and likewise for y, so that the
            // edge handling of the stretch is exercised.
            int x = random.nextInt(4) == 0 ? (random.nextBool() ? 0 : width - 1) : random.nextInt(width);
            int y = random.nextInt(4) == 0 ? (random.nextBool() ? 0 : height - 1) : random.nextInt(height);
            for (int step = random.nextInt({ 1, 200 }); --step >= 0;)
            {
                *reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y)) = randomPremultiplied(random);
                // The end of the range is exclusive, so each step moves by -1, 0 or 1. The limits
                // keep the stroke inside and let it run along a border.
                x = juce::jlimit(0, width - 1, x + random.nextInt({ -1, 2 }));
                y = juce::jlimit(0, height - 1, y + random.nextInt({ -1, 2 }));
            }
        }
    }
    // One span per row, holding the first and last column that are not fully transparent, both
    // inclusive. Rows without such a pixel keep the default, empty span.
    spans.assign(size_t(height), {});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image.getPixelAt(x, y).getARGB() != 0)
            {
                auto& span = spans[size_t(y)];
                span.first = std::min(span.first, std::int16_t(x));
                // x rises, so the latest hit is always the last column; the first column needs the
                // min.
                span.last = std::int16_t(x);
            }
    if (random.nextBool()) // a wider span than needed is allowed
        for (auto& span : spans)
            if (! span.isEmpty() && random.nextBool())
            {
                // Widened by up to 19 columns a side but kept inside the image.
                span.first = std::int16_t(std::max(0, span.first - random.nextInt(20)));
                span.last = std::int16_t(std::min(width - 1, span.last + random.nextInt(20)));
            }
    return image;
}

TEST(PhosphorStretch, DrawsWhatTheFrameworkDrawsPixelForPixel)
{
    // Shapes of clip region: a rounded path, a list of rectangles, or a rounded path cut further
    // by a band of rows.
    enum Clip
    {
        none,
        roundedCard,
        rectangles,
        cardAndRows
    };
    struct Case
    {
        juce::Image::PixelFormat format;
        float scale;
        Clip clip;
        juce::Graphics::ResamplingQuality quality;
        float opacity;
    };
    // Destination format, scale, clip, quality and opacity are paired in the table rather than
    // crossed, and each row is run in all 24 rounds with new random images and areas.
    const Case cases[] = {
        { juce::Image::RGB, 1.0f, cardAndRows, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::RGB, 1.5f, cardAndRows, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::RGB, 2.0f, cardAndRows, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::RGB, 1.25f, roundedCard, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::RGB, 1.0f, none, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::RGB, 1.5f, rectangles, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::RGB, 1.0f, rectangles, juce::Graphics::mediumResamplingQuality, 0.55f },
        { juce::Image::ARGB, 1.0f, cardAndRows, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::ARGB, 2.0f, roundedCard, juce::Graphics::highResamplingQuality, 1.0f },
        { juce::Image::ARGB, 1.5f, none, juce::Graphics::highResamplingQuality, 0.3f },
        { juce::Image::ARGB, 1.0f, rectangles, juce::Graphics::mediumResamplingQuality, 1.0f },
    };

    juce::Random random(1306);
    int drawn = 0, differing = 0;
    for (int round = 0; round < 24; ++round)
        for (const auto& c : cases)
        {
            // One round in four uses a source of 2 to 59 pixels a side instead of the grid's size,
            // so the stretch is also tried at other ratios.
            const bool odd = round % 4 == 3;
            const int sourceWidth = odd ? random.nextInt({ 2, 60 }) : kGrid;
            const int sourceHeight = odd ? random.nextInt({ 2, 60 }) : kGrid;
            std::vector<RowSpan> spans;
            const auto source = randomSparseImage(random, sourceWidth, sourceHeight, spans);

            const float side = 20.0f + random.nextFloat() * 480.0f;
            const float width = random.nextBool() ? side : 20.0f + random.nextFloat() * 480.0f;
            // The origin lies between -20 and 40, so some areas start outside the canvas.
            const juce::Rectangle<float> area(random.nextFloat() * 60.0f - 20.0f, random.nextFloat() * 60.0f - 20.0f,
                                              width, side);
            const auto canvas = (area.getBottomRight() * c.scale).toInt() + juce::Point<int>(random.nextInt(40), 30);
            const auto background = randomBackground(random, c.format, std::max(canvas.x, 8), std::max(canvas.y, 8));
            const auto rows = juce::Rectangle<int>(-5, int(area.getY() + random.nextFloat() * side * 0.5f), 2000,
                                                   int(random.nextFloat() * side * 0.6f) + 1);

            // Draws the same scene with either routine. It takes random numbers for the clip as it
            // goes, so the generator must be in the same state for both calls, and the two must
            // draw the same amount from it.
            const auto draw = [&](bool ours) {
                auto image = background.createCopy();
                juce::Graphics g(image);
                g.addTransform(juce::AffineTransform::scale(c.scale));
                if (c.clip == roundedCard || c.clip == cardAndRows)
                {
                    juce::Path card;
                    card.addRoundedRectangle(area.reduced(random.nextFloat() * 3.0f - 1.5f).translated(0.5f, 0.5f),
                                             12.0f * random.nextFloat());
                    g.reduceClipRegion(card);
                }
                if (c.clip == cardAndRows)
                    g.reduceClipRegion(rows);
                if (c.clip == rectangles)
                {
                    juce::RectangleList<int> list;
                    const auto whole = area.getSmallestIntegerContainer();
                    const int split = whole.getX() + random.nextInt(std::max(1, whole.getWidth()));
                    // Two rectangles that meet at a random column but differ in height, and a thin
                    // strip near the top, give rows with one clip run, several or none.
                    list.add({ whole.getX() - 3, rows.getY(), split - whole.getX() + 3, rows.getHeight() });
                    list.add({ split, rows.getY(), whole.getRight() - split + 3, rows.getHeight() / 2 + 1 });
                    list.add({ whole.getX(), whole.getY() + 1, whole.getWidth() / 3 + 1, 4 });
                    g.reduceClipRegion(list);
                }
                g.setOpacity(c.opacity);
                g.setImageResamplingQuality(c.quality);
                if (ours)
                    EXPECT_TRUE(UlmosPhosphorRenderer::drawStretched(g, source, spans.data(), area));
                else
                    g.drawImage(source, area, juce::RectanglePlacement::stretchToFit, false);
                return image;
            };
            // Both draws take the same random clip.
            const auto seed = random.nextInt64();
            // The seed is set before each draw, so the clips match; the later rounds then go on
            // from a state that depends on neither routine.
            random.setSeed(seed);
            const auto expected = draw(false);
            random.setSeed(seed);
            const auto actual = draw(true);
            ++drawn;
            // The count goes up for each mismatch, but just the first five are reported in detail.
            if (! sameBytes(expected, actual) && differing++ < 5)
                ADD_FAILURE() << "round " << round << " scale " << c.scale << " clip " << int(c.clip) << " area "
                              << area.toString() << " source " << sourceWidth << " x " << sourceHeight;
        }
    EXPECT_EQ(differing, 0) << "of " << drawn;
}

TEST(PhosphorStretch, LeavesWhatItCannotDrawExactlyToTheFramework)
{
    // Default spans are all empty. The answer under test is whether the stretch takes the job on,
    // not what it paints.
    const std::vector<RowSpan> spans(static_cast<size_t>(kGrid));
    const juce::Image argb(juce::Image::ARGB, kGrid, kGrid, true, juce::SoftwareImageType());
    const juce::Image rgb(juce::Image::RGB, kGrid, kGrid, true, juce::SoftwareImageType());
    auto canvas = makeCanvas(400, 400);
    juce::Graphics g(canvas);
    const juce::Rectangle<float> area(10.5f, 10.5f, 333.3f, 333.3f);
    // false tells the caller to use the framework's drawing. The calls try one obstacle at a time:
    // an RGB source, low resampling quality, a 320 x 320 area on whole pixels, and a rotated
    // context. The quality is put back in between; the rotation stays on the context, so it comes
    // last.
    EXPECT_FALSE(UlmosPhosphorRenderer::drawStretched(g, rgb, spans.data(), area));
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    EXPECT_FALSE(UlmosPhosphorRenderer::drawStretched(g, argb, spans.data(), area));
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    EXPECT_FALSE(UlmosPhosphorRenderer::drawStretched(g, argb, spans.data(), { 10.0f, 10.0f, 320.0f, 320.0f }));
    g.addTransform(juce::AffineTransform::rotation(0.3f));
    EXPECT_FALSE(UlmosPhosphorRenderer::drawStretched(g, argb, spans.data(), area));
}

//==============================================================================
// The section, fed through the real processor's engine and scope ring.
class VectorscopeSection : public ::testing::Test
{
protected:
    static constexpr int kBlock = 1600; // one tick at 48 kHz

    void SetUp() override
    {
        processor = std::make_unique<UlmosAudioProcessor>(
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ulmos-ui-base-presets"));
        processor->prepareToPlay(48000.0, kBlock);
        // Switched on before any audio is fed, because the tests depend on the scope samples the
        // engine collects.
        processor->getEngine().setAnalyzerEnabled(true);
        section = std::make_unique<VectorscopeSectionComponent>(*processor);
        metrics = UlmosLayout::computeMetrics({ 0, 0, 1600, 900 });
        section->setBounds(metrics.scopeSection.toNearestInt());
        section->updateLayout(metrics);
    }

    void TearDown() override
    {
        // The section was built on the processor, so it has to go first.
        section.reset();
        processor->releaseResources();
        processor.reset();
    }

    // Runs one block of the given stereo signal through the processor.
    void feed(const std::function<std::pair<float, float>(int)>& signal, int numSamples = kBlock)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            // The signal gets the running sample index, so a tone continues from one block to the
            // next.
            const auto [left, right] = signal(sampleClock + i);
            buffer.setSample(0, i, left);
            buffer.setSample(1, i, right);
        }
        sampleClock += numSamples;
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    // One block, then one tick. The ring never has to hold more than the 1600 samples of a single
    // block here.
    void run(const std::function<std::pair<float, float>(int)>& signal, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            feed(signal);
            section->tickAnalyzer(kTick);
        }
    }

    juce::Image snapshot(const juce::String& name)
    {
        auto image = makeCanvas(section->getWidth(), section->getHeight(), Dorveko::UlmosColors::windowBackground);
        {
            juce::Graphics g(image);
            // Paints the section with its children onto a window-coloured canvas, so the area
            // around the card can be checked too.
            section->paintEntireComponent(g, true);
        }
        saveSnapshotIfAsked(image, name);
        return image;
    }

    const UlmosPhosphorRenderer& renderer() const { return section->getRenderer(); }

    // Lit cells at a distance of more than `tolerance` cells from the given line through the centre.
    int litCellsAwayFromLine(float dirX, float dirY, float tolerance) const
    {
        int away = 0;
        const float length = std::hypot(dirX, dirY);
        for (int row = 0; row < kGrid; ++row)
            for (int column = 0; column < kGrid; ++column)
                if (cell(renderer(), row, column) > 0.05f)
                {
                    // The cell's centre measured from the plot's centre, with y turned to point
                    // up.
                    const float px = float(column) + 0.5f - 159.5f, py = 159.5f - (float(row) + 0.5f);
                    // The cross product with the direction, divided by its length, is the distance
                    // to the line. For a vertical line that is |px|: column 161 lies 2 cells away
                    // and column 162 lies 3, so a tolerance of 2.5 parts them.
                    if (std::abs(px * dirY - py * dirX) / length > tolerance)
                        ++away;
                }
        return away;
    }

    std::unique_ptr<UlmosAudioProcessor> processor;
    std::unique_ptr<VectorscopeSectionComponent> section;
    UlmosLayout::Metrics metrics;
    int sampleClock = 0;
};

TEST_F(VectorscopeSection, MonoSignalDrawsAVerticalLineAndNoSideShare)
{
    // Equal channels have no side signal, so x stays 0 and the trace runs along the vertical axis.
    // 40 ticks are 1.3 s, enough for the smoothed share to settle.
    run([](int i) { return std::pair { sine(i), sine(i) }; }, 40);
    snapshot("scope-mono");
    EXPECT_TRUE(renderer().hasVisibleContent());
    EXPECT_GT(litCells(renderer()), 100);
    EXPECT_EQ(litCellsAwayFromLine(0.0f, 1.0f, 2.5f), 0);
    EXPECT_NEAR(renderer().getSideRatio(), 0.0f, 1e-3);
}

TEST_F(VectorscopeSection, AntiPhaseSignalDrawsAHorizontalLineAndFullSideShare)
{
    // With right = -left the mid is 0, so y stays 0 and the trace is horizontal.
    run([](int i) { return std::pair { sine(i), -sine(i) }; }, 40);
    snapshot("scope-antiphase");
    EXPECT_EQ(litCellsAwayFromLine(1.0f, 0.0f, 2.5f), 0);
    EXPECT_NEAR(renderer().getSideRatio(), 1.0f, 1e-3);
}

TEST_F(VectorscopeSection, LeftOnlyDrawsTheUpperLeftDiagonal)
{
    run([](int i) { return std::pair { sine(i), 0.0f }; }, 40);
    snapshot("scope-left-only");
    // Left only: x = -l/2, y = l/2, the diagonal from upper left to lower right.
    EXPECT_EQ(litCellsAwayFromLine(-1.0f, 1.0f, 2.5f), 0);
    // One channel alone splits evenly into mid and side, hence a share of one half.
    EXPECT_NEAR(renderer().getSideRatio(), 0.5f, 1e-2);
}

TEST_F(VectorscopeSection, StereoSineDrawsAnEllipse)
{
    // With a phase shift of 1.2, x swings with sin(0.6) = 0.56 of the channel amplitude and y with
    // cos(0.6) = 0.83, so the ellipse is open and taller than wide.
    run([](int i) { return std::pair { sine(i), sine(i, 220.0, 1.2) }; }, 40);
    const auto image = snapshot("scope-stereo-sine");
    EXPECT_GT(litCellsAwayFromLine(0.0f, 1.0f, 10.0f), 100);
    EXPECT_GT(renderer().getSideRatio(), 0.05f);
    EXPECT_LT(renderer().getSideRatio(), 0.6f);
}

TEST_F(VectorscopeSection, DrainsTheRingExactlyOnce)
{
    feed([](int i) { return std::pair { sine(i), sine(i, 330.0) }; }, 1000);
    section->tickAnalyzer(kTick);
    const double afterFirst = gridSum(renderer());
    EXPECT_GT(afterFirst, 0.0);

    VectorscopeSample spare[8];
    // The tick must have emptied the ring, so a direct read finds nothing.
    EXPECT_EQ(processor->getEngine().readScopeSamples(spare, 8), 0);
    section->tickAnalyzer(0.0); // nothing new, no decay: nothing changes
    // An exact match: a second drawing of the same samples would add energy to the grid.
    EXPECT_DOUBLE_EQ(gridSum(renderer()), afterFirst);
}

TEST_F(VectorscopeSection, AFullRingIsTakenInOneTick)
{
    feed([](int i) { return std::pair { sine(i), sine(i, 330.0) }; }, 5000);
    // The ring holds 4096 samples, so 904 of the 5000 do not fit and are reported as dropped.
    EXPECT_EQ(processor->getEngine().getDroppedScopeSamples(), 5000u - 4096u);
    section->tickAnalyzer(kTick);
    VectorscopeSample spare[8];
    EXPECT_EQ(processor->getEngine().readScopeSamples(spare, 8), 0);
    EXPECT_TRUE(renderer().hasVisibleContent());
}

TEST_F(VectorscopeSection, EmptyRingKeepsDecayingUntilDark)
{
    run([](int i) { return std::pair { sine(i), sine(i, 220.0, 0.5) }; }, 5);
    int ticks = 0;
    while (renderer().hasVisibleContent() && ticks < 200)
    {
        section->tickAnalyzer(kTick);
        ++ticks;
    }
    // The bound of the grid's own fading: from the cap of 16 down to 0.0012 takes about 57 ticks.
    EXPECT_LE(ticks, 58);
    EXPECT_FALSE(renderer().hasVisibleContent());
    // The share keeps falling while the ring is empty; 1.9 s at a time constant of 0.35 s leaves
    // about 0.4 % of it.
    EXPECT_LT(renderer().getSideRatio(), 0.01f);
}

#if ! ULMOS_UNDER_THREAD_SANITIZER
TEST(AllocationCounting, SeesOperatorNew)
{
    // Storing to a volatile pointer keeps the allocation visible, so the compiler has to carry it
    // out.
    static void* volatile sink = nullptr;
    AllocationCounter counter;
    sink = ::operator new(16); // a direct call cannot be elided
    ::operator delete(sink);
    EXPECT_EQ(counter.count(), 1);
}

TEST_F(VectorscopeSection, TicksAllocateNothing)
{
    // Three ticks first, so that whatever is allocated on first use is in place before counting
    // starts.
    run([](int i) { return std::pair { sine(i), sine(i, 220.0, 0.9) }; }, 3);
    int allocations = 0;
    for (int i = 0; i < 10; ++i)
    {
        // Feeding builds a buffer and so allocates; it stays outside the counter's lifetime, which
        // covers the tick alone.
        feed([](int n) { return std::pair { sine(n), sine(n, 220.0, 0.9) }; });
        AllocationCounter counter;
        section->tickAnalyzer(kTick);
        // Added up after each tick because the next counter starts again from 0.
        allocations += counter.count();
    }
    for (int i = 0; i < 5; ++i)
    {
        AllocationCounter counter;
        section->tickAnalyzer(kTick); // empty ring, decaying grid
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0);
}
#endif

TEST_F(VectorscopeSection, PaintsCardLabelsAndShareBarAtTheSmallestSize)
{
    // Replaces the fixture's metrics as well as the section's bounds, so both describe the small
    // window.
    metrics = UlmosLayout::computeMetrics({ 0, 0, 800, 450 });
    section->setBounds(metrics.scopeSection.toNearestInt());
    section->updateLayout(metrics);
    run([](int i) { return std::pair { sine(i), sine(i, 220.0, 0.6) }; }, 20);
    const auto image = snapshot("scope-small");
    EXPECT_EQ(image.getBounds(), juce::Rectangle<int>(0, 0, 237, 198));
    // The ellipse crosses the vertical axis above and below the centre.
    int tracePixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto pixel = image.getPixelAt(image.getWidth() / 2, y);
        // The trace is cyan: strong blue, clear green, little red. Asking for low red leaves out
        // white or grey pixels such as text.
        if (pixel.getBlue() > 150 && pixel.getGreen() > 80 && pixel.getRed() < 100)
            ++tracePixels;
    }
    EXPECT_GE(tracePixels, 2);
}

TEST_F(VectorscopeSection, EmptySectionShowsOnlyTheCard)
{
    const auto image = snapshot("scope-empty");
    // The plot's rectangle moved into the section's coordinates. The probed point lies off the
    // middle axes, so with nothing fed the card's plain colour must show.
    const auto plot = (metrics.scopePlot - section->getPosition().toFloat()).toNearestInt();
    EXPECT_EQ(image.getPixelAt(plot.getX() + 40, plot.getY() + 60), Dorveko::UlmosColors::cardBackground);
    EXPECT_EQ(image.getPixelAt(2, 2), Dorveko::UlmosColors::windowBackground); // outside the card
}
} // namespace
