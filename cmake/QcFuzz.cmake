# Fuzz targets: every libs/<lib>/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput and becomes
# an executable <name>_fuzz linked against its library. Only built when QC_FUZZ is on, which
# needs clang (libFuzzer); tools/test.d runs them on their seed corpora.
function(qc_add_fuzzers lib_target dir)
    if(NOT QC_FUZZ)
        return()
    endif()
    file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
    foreach(source ${fuzzers})
        get_filename_component(name ${source} NAME_WE)
        add_executable(${name} ${source})
        target_link_libraries(${name} PRIVATE ${lib_target})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    endforeach()
endfunction()
