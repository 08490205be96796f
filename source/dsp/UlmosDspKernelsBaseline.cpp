// Compiles the portable sample loops and decides at run time which table the engine gets.
#define ULMOS_KERNEL_NAMESPACE kernels_baseline
#include "UlmosDspKernels.inc"

namespace Dorveko::engine_detail
{
const KernelTable& preferredKernels()
{
#if ULMOS_DSP_HAVE_AVX2_KERNELS
    // Keeps the query below valid even during static initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return kernels_avx2::table;
#endif
    return kernels_baseline::table;
}
} // namespace Dorveko::engine_detail
