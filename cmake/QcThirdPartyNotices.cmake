# The software notices list ("/third-party-notices.json") that the page's Legal
# dialog shows: the npm packages in the page's script and the Debian packages
# whose shared libraries the program links.
#
# The list is embedded in the program, yet it is made from what the program
# links. So a stand-in executable, <PROGRAM>-link-stand-in, is linked with the
# program's own link libraries and options (every listed library kept, even one
# the program's code does not call), the list is written from it, and once the
# program has linked, a check confirms the list names every package it loads.
#
#   qc_third_party_notices(
#       PROGRAM <target>          the program's executable target
#       OUTPUT <file>             where the list is written; embed it as /third-party-notices.json
#       PAGE_MODULES <file>       the page build's module list (web/build/page-modules.json)
#       [PAGE_DEPENDS <item>...]  what builds PAGE_MODULES (a file or target), when CMake builds the page
#       [EXCLUDE <regex>])        link items the stand-in leaves out: the embedded page files,
#                                 which depend on this list
#
# Adds the target <PROGRAM>-notices (build it before embedding) and the test
# "third-party-notices".

find_program(QC_NODE node REQUIRED)
set(QC_NOTICES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../web/scripts/third-party-notices.mjs)
set(QC_NOTICES_TEST ${CMAKE_CURRENT_LIST_DIR}/../web/scripts/check-third-party-notices.mjs)
set(QC_LINK_STAND_IN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/link-stand-in.cpp)

function(qc_third_party_notices)
    cmake_parse_arguments(ARG "" "PROGRAM;OUTPUT;PAGE_MODULES;EXCLUDE" "PAGE_DEPENDS" ${ARGN})
    if(NOT ARG_PROGRAM OR NOT ARG_OUTPUT OR NOT ARG_PAGE_MODULES)
        message(FATAL_ERROR "qc_third_party_notices needs PROGRAM, OUTPUT and PAGE_MODULES")
    endif()
    if(NOT ARG_EXCLUDE)
        set(ARG_EXCLUDE "^$")
    endif()

    set(stand_in ${ARG_PROGRAM}-link-stand-in)
    add_executable(${stand_in} ${QC_LINK_STAND_IN_SOURCE})
    target_link_libraries(${stand_in} PRIVATE
        "$<FILTER:$<TARGET_PROPERTY:${ARG_PROGRAM},LINK_LIBRARIES>,EXCLUDE,${ARG_EXCLUDE}>")
    target_link_options(${stand_in} PRIVATE
        "$<TARGET_PROPERTY:${ARG_PROGRAM},LINK_OPTIONS>" "LINKER:--no-as-needed")

    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${QC_NODE} ${QC_NOTICES_SCRIPT}
                --page-modules ${ARG_PAGE_MODULES}
                --program $<TARGET_FILE:${stand_in}>
                --out ${ARG_OUTPUT}
        DEPENDS ${stand_in} ${QC_NOTICES_SCRIPT} ${ARG_PAGE_MODULES} ${ARG_PAGE_DEPENDS}
        COMMENT "Writing the software notices list"
        VERBATIM)
    add_custom_target(${ARG_PROGRAM}-notices DEPENDS ${ARG_OUTPUT})

    # The finished program must load nothing the list leaves out.
    add_custom_command(TARGET ${ARG_PROGRAM} POST_BUILD
        COMMAND ${QC_NODE} ${QC_NOTICES_SCRIPT} --check ${ARG_OUTPUT} --program $<TARGET_FILE:${ARG_PROGRAM}>
        VERBATIM)

    if(QC_BUILD_TESTS)
        add_test(NAME third-party-notices
            COMMAND ${QC_NODE} ${QC_NOTICES_TEST} ${ARG_OUTPUT} ${ARG_PAGE_MODULES}
                    $<TARGET_FILE:${ARG_PROGRAM}>)
    endif()
endfunction()

# Builds the page with Vite when CMake builds the program (npm ci first on a
# fresh checkout). Writes web/dist and the bundle's module list.
function(qc_page_build)
    cmake_parse_arguments(ARG "" "WEB_DIR;MODULES_VAR" "" ${ARGN})
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
        ${ARG_WEB_DIR}/src/*.ts ${ARG_WEB_DIR}/src/*.tsx ${ARG_WEB_DIR}/src/*.css)
    set(modules ${ARG_WEB_DIR}/build/page-modules.json)
    add_custom_command(
        OUTPUT ${modules}
        BYPRODUCTS ${ARG_WEB_DIR}/dist/index.html
        COMMAND sh -c "[ -d node_modules ] || npm ci --no-audit --no-fund"
        COMMAND npx --no-install vite build --logLevel warn
        WORKING_DIRECTORY ${ARG_WEB_DIR}
        DEPENDS ${page_sources} ${ARG_WEB_DIR}/index.html ${ARG_WEB_DIR}/package-lock.json
                ${ARG_WEB_DIR}/vite.config.ts ${ARG_WEB_DIR}/scripts/bundleModules.mjs
        COMMENT "Building the page"
        VERBATIM)
    set(${ARG_MODULES_VAR} ${modules} PARENT_SCOPE)
endfunction()
