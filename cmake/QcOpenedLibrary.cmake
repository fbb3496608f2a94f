# Libraries the programs open at run time instead of linking them (qc/shared_library.hpp).
#
#   qc_opened_library(<variable> <name> [HINTS <folder>...])
#
# Finds the library lib<name> as the linker would and sets <variable> to the name the dynamic
# loader knows it by, its SONAME (e.g. "libavcodec.so.59"), read from the file itself: the name
# a linked program would have recorded. Pass it to the code that opens the library as a compile
# definition. The library is added to the global property QC_OPENED_LIBRARIES, so the software
# notices list it with the linked ones (cmake/QcThirdPartyNotices.cmake).
function(qc_opened_library variable name)
    cmake_parse_arguments(ARG "" "" "HINTS" ${ARGN})
    find_library(QC_OPENED_LIBRARY_${name} NAMES ${name} HINTS ${ARG_HINTS} REQUIRED)
    set(file ${QC_OPENED_LIBRARY_${name}})
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers
                    COMMAND_ERROR_IS_FATAL ANY)
    if(NOT headers MATCHES "SONAME +([^\n]+)")
        message(FATAL_ERROR "no SONAME in ${file}")
    endif()
    set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set_property(GLOBAL APPEND PROPERTY QC_OPENED_LIBRARIES ${file})
endfunction()
