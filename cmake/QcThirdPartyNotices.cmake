# The software notices list ("/third-party-notices.json") that the page's Legal
# dialog shows: the npm packages in the page's script and the Debian packages
# whose shared libraries the program links.
#
# The list is embedded in the program, yet it is made from what the program
# links. So a stand-in executable, <first program>-link-stand-in, is linked with
# the programs' own link libraries and options (every listed library kept, even
# one the programs' code does not call), the list is written from it, and once
# each program has linked, a check confirms the list names every package it loads.
# Programs that share the embedded files (a program and its test build) share
# one list, made from the union of what they link. Libraries the programs open at
# run time instead of linking them are named in the global property
# QC_OPENED_LIBRARIES (full paths), and the stand-in links those too.
#
#   qc_third_party_notices(
#       PROGRAMS <target>...      the executable targets that embed the list
#       OUTPUT <file>             where the list is written; embed it as /third-party-notices.json
#       PAGE_MODULES <file>       the page build's module list
#       [PAGE_DEPENDS <item>...]  what builds PAGE_MODULES (a file or target), when CMake builds the page
#       [EXCLUDE <regex>])        link items the stand-in leaves out: the embedded page files,
#                                 which depend on this list
#
# Adds the target <first program>-notices and the test "third-party-notices".

find_program(QC_NODE node REQUIRED)
set(QC_NOTICES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../web/scripts/third-party-notices.mjs)
set(QC_NOTICES_TEST ${CMAKE_CURRENT_LIST_DIR}/../web/scripts/check-third-party-notices.mjs)
set(QC_LINK_STAND_IN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/link-stand-in.cpp)

function(qc_third_party_notices)
    cmake_parse_arguments(ARG "" "OUTPUT;PAGE_MODULES;EXCLUDE" "PROGRAMS;PAGE_DEPENDS" ${ARGN})
    if(NOT ARG_PROGRAMS OR NOT ARG_OUTPUT OR NOT ARG_PAGE_MODULES)
        message(FATAL_ERROR "qc_third_party_notices needs PROGRAMS, OUTPUT and PAGE_MODULES")
    endif()
    if(NOT ARG_EXCLUDE)
        set(ARG_EXCLUDE "^$")
    endif()
    list(GET ARG_PROGRAMS 0 first)

    # Nothing calls into the static libraries, so linking several programs' sets
    # together pulls in no code; the shared libraries all stay needed.
    set(stand_in ${first}-link-stand-in)
    add_executable(${stand_in} ${QC_LINK_STAND_IN_SOURCE})
    target_link_options(${stand_in} PRIVATE "LINKER:--no-as-needed")
    get_property(opened GLOBAL PROPERTY QC_OPENED_LIBRARIES)
    target_link_libraries(${stand_in} PRIVATE ${opened})
    set(program_files)
    foreach(program ${ARG_PROGRAMS})
        target_link_libraries(${stand_in} PRIVATE
            "$<FILTER:$<TARGET_PROPERTY:${program},LINK_LIBRARIES>,EXCLUDE,${ARG_EXCLUDE}>")
        target_link_options(${stand_in} PRIVATE "$<TARGET_PROPERTY:${program},LINK_OPTIONS>")
        list(APPEND program_files $<TARGET_FILE:${program}>)

        # The finished program must load nothing the list leaves out.
        add_custom_command(TARGET ${program} POST_BUILD
            COMMAND ${QC_NODE} ${QC_NOTICES_SCRIPT} --check ${ARG_OUTPUT} --program $<TARGET_FILE:${program}>
            VERBATIM)
    endforeach()

    # The script leaves an unchanged list untouched, so nothing embeds it again.
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${QC_NODE} ${QC_NOTICES_SCRIPT}
                --page-modules ${ARG_PAGE_MODULES}
                --program $<TARGET_FILE:${stand_in}>
                --out ${ARG_OUTPUT}
        DEPENDS ${stand_in} ${QC_NOTICES_SCRIPT} ${ARG_PAGE_MODULES} ${ARG_PAGE_DEPENDS}
        COMMENT "Writing the software notices list"
        VERBATIM)
    add_custom_target(${first}-notices DEPENDS ${ARG_OUTPUT})

    if(QC_BUILD_TESTS)
        add_test(NAME third-party-notices
            COMMAND ${QC_NODE} ${QC_NOTICES_TEST} ${ARG_OUTPUT} ${ARG_PAGE_MODULES} ${program_files})
    endif()
endfunction()
