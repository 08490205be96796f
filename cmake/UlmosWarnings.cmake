# Warnings for the system's own code. JUCE's headers trip GCC's
# -Wdangling-pointer in juce_ListenerList.h, so that one is off.
set(ULMOS_WARNING_FLAGS -Wall -Wextra -Wshadow -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ULMOS_WARNING_FLAGS -Wno-dangling-pointer)
endif()

add_library(ulmos_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(ulmos_warnings INTERFACE ${ULMOS_WARNING_FLAGS})
endif()

# Adds the .cpp files of the calling folder to the system library, with our
# warnings on them alone (the framework's module sources share the target).
function(ulmos_add_folder_sources target)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    target_sources(${target} PRIVATE ${sources})
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "${ULMOS_WARNING_FLAGS}")
    endif()
endfunction()
