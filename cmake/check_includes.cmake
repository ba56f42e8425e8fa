# Fails when a source file of a layer includes a header of a folder its
# layer may not use. Run by vantrel_layer() for every layer at build time:
#   cmake -DLAYER=name -DALLOWED="dir|dir" -DSOURCES="file|file" -DSTAMP=file -P check_includes.cmake
# Folders are paths below the source root ("core/record", "serial").
# System headers (<...>) are not checked.
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(faults "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    get_filename_component(folder "${header}" DIRECTORY)
    set(ok FALSE)
    foreach(allowed IN LISTS ALLOWED)
      if(folder STREQUAL allowed)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      string(APPEND faults "\n  ${source}: #include \"${header}\": ${LAYER} may use only ${ALLOWED}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "an include that points up or across the layers:${faults}")
endif()
file(WRITE "${STAMP}" "")
