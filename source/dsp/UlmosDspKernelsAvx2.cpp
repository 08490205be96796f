// Built with AVX2 code generation (three-operand VEX forms) but without FMA
// contraction, so it computes exactly what the baseline build computes.
#define ULMOS_KERNEL_NAMESPACE kernels_avx2
#include "UlmosDspKernels.inc"
