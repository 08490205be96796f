# Cross build for Windows x64 with Debian's MinGW-w64 (POSIX threads), tests
# run under Wine. The static image libraries, expat and GoogleTest for Windows are
# looked up under ULMOS_WINDOWS_DEPS (scripts/windows/build-deps.sh makes it).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ULMOS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${ULMOS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ULMOS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ULMOS_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${ULMOS_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${ULMOS_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ULMOS_WINDOWS_DEPS)
    set(ULMOS_WINDOWS_DEPS "$ENV{ULMOS_WINDOWS_DEPS}")
endif()
set(ULMOS_WINDOWS_DEPS "${ULMOS_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows builds of libpng, libjpeg, expat and GoogleTest")
# try_compile projects read this file again: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ULMOS_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ULMOS_MINGW_TRIPLE} ${ULMOS_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the deliverables need nothing beyond Windows' own DLLs.
# (Debian ships zlib for MinGW both ways; the image libraries come static.)
set(ZLIB_LIBRARY /usr/${ULMOS_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "Static zlib for Windows")
set(ZLIB_INCLUDE_DIR /usr/${ULMOS_MINGW_TRIPLE}/include CACHE PATH "zlib headers for Windows")

# The framework's CMake package is the build machine's (architecture independent
# apart from juceaide, which runs here).
if(NOT JUCE_DIR)
    file(GLOB ULMOS_JUCE_CONFIG_DIRS /usr/lib/*/cmake/JUCE-7.0.5 /usr/lib/cmake/JUCE-7.0.5)
    list(GET ULMOS_JUCE_CONFIG_DIRS 0 ULMOS_JUCE_CONFIG_DIR)
    set(JUCE_DIR "${ULMOS_JUCE_CONFIG_DIR}" CACHE PATH "JUCE's CMake package")
endif()

# GCC keeps only 16-byte stack alignment on Win64 but may spill 256-bit AVX
# registers with aligned moves; the assembler turns those into unaligned ones.
set(CMAKE_C_FLAGS_INIT   "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# libstdc++, libgcc and winpthread go into every binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest runs the Windows test programs through Wine, quietly and in a prefix
# of this build's own; wine-test.sh runs again one that Wine ended at start-up.
find_program(ULMOS_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDLLOVERRIDES=mscoree,mshtml= WINE=${ULMOS_WINE}
    bash ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows/wine-test.sh)

# Under Wine this machine's files are on drive Z:. Tests that hand a build
# path to the Windows side (a plug-in to load) put this before it.
set(ULMOS_TARGET_PATH_PREFIX "Z:")
