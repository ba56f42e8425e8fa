# The layers of Vantrel's own logic. Each folder (or subfolder) is one
# library that links only the layers it USES, and building it checks that
# its files include only its own folder's headers and those of the layers it
# uses: an include that points up, or across to a layer it does not use,
# fails the build with the file and the include named.
#
#   vantrel_layer(TARGET FOLDER dir [SOURCES file...] [USES layer...] [INTERFACE])
#
# FOLDER is below the source root; SOURCES are in it. With no sources the
# layer is header-only. "vantrel_platform" is the seam, platform/platform.h.

add_library(vantrel_platform INTERFACE)
target_include_directories(vantrel_platform INTERFACE ${CMAKE_SOURCE_DIR})
set_property(TARGET vantrel_platform PROPERTY VANTREL_LAYER_FOLDER platform)

function(vantrel_layer target)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;USES" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/${L_FOLDER})
  set(sources "")
  foreach(s IN LISTS L_SOURCES)
    list(APPEND sources ${dir}/${s})
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)

  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} ${scope} ${L_USES})
  set_property(TARGET ${target} PROPERTY VANTREL_LAYER_FOLDER ${L_FOLDER})

  set(allowed ${L_FOLDER})
  foreach(used IN LISTS L_USES)
    get_property(folder TARGET ${used} PROPERTY VANTREL_LAYER_FOLDER)
    if(NOT folder)
      message(FATAL_ERROR "${target} uses ${used}, which is no layer")
    endif()
    list(APPEND allowed ${folder})
  endforeach()
  string(REPLACE ";" "|" allowed_arg "${allowed}")
  set(checked ${sources} ${headers})
  string(REPLACE ";" "|" checked_arg "${checked}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${target} "-DALLOWED=${allowed_arg}"
            "-DSOURCES=${checked_arg}" -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${checked} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${target} (${L_FOLDER})"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
