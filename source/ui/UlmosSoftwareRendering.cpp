/*
 * Copies pixels of an opaque ARGB image straight into the software renderer's target, which is
 * cheaper than blending where the clip covers them fully. drawOpaqueImagePart checks the
 * renderer's state, narrows the clip to the wanted part and passes the clip's edge table an
 * OpaqueImageFill, which is told the row first and then the pixels and runs in it. opaqueArgbCopy
 * prepares a source in the required format, and rendersIntoArgb tells whether the target has that
 * format too.
 */
#include "UlmosSoftwareRendering.h"

#include "UlmosFrameworkInternals.h"

#include <cstring>

namespace Dorveko::UlmosSoftwareRendering
{
namespace
{
using FrameworkInternals::SoftwareRenderer;

// The renderer's untransformed image fill at full opacity from an opaque ARGB source:
// a blend of an opaque pixel at full level is that pixel, so fully covered runs are
// copied; partly covered ones are blended as the renderer blends them (its levels and
// threshold: see docs/framework-upgrade.md).
class OpaqueImageFill
{
public:
    OpaqueImageFill(const juce::Image::BitmapData& dest, const juce::Image::BitmapData& src, juce::Point<int> offset)
        : destData(dest), srcData(src), xOffset(offset.x), yOffset(offset.y)
    {
    }

    void setEdgeTableYPos(int y)
    {
        line = reinterpret_cast<juce::PixelARGB*>(destData.getLinePointer(y));
        // The pointer is shifted back by xOffset so that one x indexes both rows. With an offset
        // of (10, 5), target row 12 reads source row 7, and source[10] is that row's first pixel.
        source = reinterpret_cast<const juce::PixelARGB*>(srcData.getLinePointer(y - yOffset)) - xOffset;
    }

    void handleEdgeTablePixel(int x, int alphaLevel) { line[x].blend(source[x], juce::uint32(alphaLevel)); }
    void handleEdgeTablePixelFull(int x) { line[x].blend(source[x], kFullLevel); }

    void handleEdgeTableLine(int x, int width, int alphaLevel)
    {
        if (alphaLevel >= 0xfe)
        {
            handleEdgeTableLineFull(x, width);
            return;
        }
        for (int i = x; i < x + width; ++i)
            line[i].blend(source[i], juce::uint32(alphaLevel));
    }

    void handleEdgeTableLineFull(int x, int width)
    {
        std::memcpy(line + x, source + x, size_t(width) * sizeof(juce::PixelARGB));
    }

private:
    static constexpr juce::uint32 kFullLevel = 256; // the renderer's level for an opaque fill

    const juce::Image::BitmapData& destData;
    const juce::Image::BitmapData& srcData;
    const int xOffset, yOffset;
    juce::PixelARGB* line = nullptr;
    const juce::PixelARGB* source = nullptr;
};
} // namespace

bool rendersIntoArgb(juce::Graphics& g)
{
    const auto renderer = SoftwareRenderer::of(g);
    return renderer && renderer->target().getFormat() == juce::Image::ARGB;
}

juce::Image opaqueArgbCopy(const juce::Image& rgb)
{
    juce::Image argb(juce::Image::ARGB, rgb.getWidth(), rgb.getHeight(), false, juce::SoftwareImageType());
    const juce::Image::BitmapData src(rgb, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dest(argb, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < rgb.getHeight(); ++y)
    {
        auto* out = reinterpret_cast<juce::PixelARGB*>(dest.getLinePointer(y));
        const auto* in = src.getLinePointer(y);
        // Steps by the bitmap's own pixel stride, which need not equal the size of a PixelRGB.
        for (int x = 0; x < rgb.getWidth(); ++x)
            out[x].set(*reinterpret_cast<const juce::PixelRGB*>(in + x * src.pixelStride));
    }
    return argb;
}

bool drawOpaqueImagePart(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area)
{
    const auto renderer = SoftwareRenderer::of(g);
    if (! renderer || image.getFormat() != juce::Image::ARGB || renderer->target().getFormat() != juce::Image::ARGB
        || ! renderer->isOnlyTranslated())
        return false;
    // Nothing would be visible, so the request counts as done and the caller needs no fallback.
    if (! renderer->hasClip() || renderer->fillColour().isTransparent())
        return true;
    if (renderer->fillColour().getAlpha() != 0xff)
        return false;

    const auto offset = renderer->translation();
    // Cutting to the image before adding the offset keeps the source lookups inside it. For an
    // image 100 wide at offset 10, an area from 90 to 120 becomes 100 to 110 in the target.
    const auto target = (area.getIntersection(image.getBounds()) + offset).getIntersection(renderer->maximumBounds());
    if (target.isEmpty())
        return true;
    const auto region = renderer->clipTo(target);
    const auto* edges = region.edgeTable();
    if (edges == nullptr)
    {
        region.drawImageAt(image, 0xff, offset);
        return true;
    }
    const juce::Image::BitmapData destData(renderer->target(), juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData srcData(image, juce::Image::BitmapData::readOnly);
    // The fill keeps references to both bitmaps, so they have to outlive the iteration.
    OpaqueImageFill fill(destData, srcData, offset);
    edges->iterate(fill);
    return true;
}
} // namespace Dorveko::UlmosSoftwareRendering
