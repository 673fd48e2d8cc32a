# Helpers shared by the project's CMake files.

# zaf_collect(VAR DIR): the .cpp files of one folder, picked up as they are added.
function(zaf_collect out dir)
  file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(zaf_warnings target)
  target_compile_options(${target} PRIVATE ${ZAF_WARNINGS})
endfunction()
