# What the main build and the fuzz build (fuzz/) share: the version, the maker's web
# page and the system's own sources.
set(ULMOS_VERSION 1.0.0)
set(ULMOS_COMPANY_WEBSITE "https://dorveko.example" CACHE STRING "The maker's web page")

get_filename_component(ULMOS_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../source" ABSOLUTE)
# The engine's portable sources, and its AVX2 kernels for x86-64 builds with GCC or Clang.
set(ULMOS_DSP_SOURCES ${ULMOS_SOURCE_DIR}/dsp/UlmosDspEngine.cpp ${ULMOS_SOURCE_DIR}/dsp/UlmosDspKernelsBaseline.cpp)
set(ULMOS_DSP_AVX2_SOURCE ${ULMOS_SOURCE_DIR}/dsp/UlmosDspKernelsAvx2.cpp)
# Folders of source/ whose every .cpp file belongs to the system library.
set(ULMOS_SYSTEM_SOURCE_FOLDERS processor state ui)
