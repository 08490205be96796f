#pragma once

// Where the SSE status register exists, ScopedFlushDenormals flushes
// denormals (flush to zero, denormals are zero) while it lives. Elsewhere
// callers use their framework's guard.

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define ULMOS_DSP_HAVE_MXCSR 1

namespace Dorveko
{
// The register is written only when denormals are not flushed already (a
// host's audio thread that flushes them itself, a caller that flushed for its
// whole call): reading it is cheap, writing it stalls the pipeline.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept : saved(_mm_getcsr())
    {
        if (changed)
            _mm_setcsr(saved | flushBits);
    }

    ~ScopedFlushDenormals()
    {
        if (changed)
            _mm_setcsr(saved);
    }

    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    static constexpr unsigned flushBits = 0x8040;
    const unsigned saved;
    const bool changed = (saved & flushBits) != flushBits;
};
} // namespace Dorveko
#else
#define ULMOS_DSP_HAVE_MXCSR 0
#endif
