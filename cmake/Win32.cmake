# The Windows side: the helper that runs 32-bit Windows plug-ins under Wine, and the Windows test
# plug-ins. Each is a project of its own, cross-built with mingw-w64 into this build's tree.
include(ExternalProject)

find_program(ZAF_MINGW_CC i686-w64-mingw32-gcc)
if(ZAF_MINGW_CC AND NOT ZAF_FUZZ)
  set(zaf_windows_default ON)
else()
  set(zaf_windows_default OFF)
endif()
option(ZAF_WINDOWS_PLUGINS "Build the helper for 32-bit Windows plug-ins (needs mingw-w64)"
       ${zaf_windows_default})

# Builds the project in source_dir with the cross compiler; its outputs land in output_dir.
function(zaf_add_win32_project name source_dir output_dir)
  ExternalProject_Add(${name}
    SOURCE_DIR ${source_dir}
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/${name}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DZAF_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DZAF_OUTPUT_DIR=${output_dir}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endfunction()
