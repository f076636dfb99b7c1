# cmake -DDIR=<folder> -DSTAMP=<file> -P check_includes.cmake
#
# The include roots of the core's layers (CMakeLists.txt) let each layer name
# only its own headers and those of the layers it depends on. A quoted
# include also searches the including file's own folder, and a path that
# climbs out of it ("../constructive/ljt.h", "core/../prover/clause.h")
# reaches every layer from there: such an include in a source or header of
# DIR is refused here. Touches STAMP when there is none.
file(GLOB files "${DIR}/*.cpp" "${DIR}/*.h")
set(bad "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
  foreach(line IN LISTS lines)
    string(APPEND bad "\n  ${file}: ${line}")
  endforeach()
endforeach()
if (bad)
  message(FATAL_ERROR "an include climbs out of its folder, past the layers' include roots "
                      "(name a header as <layer>/<name>.h):${bad}")
endif()
file(TOUCH "${STAMP}")
