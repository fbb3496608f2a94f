# A folder's files compiled in as a qc::shell::AssetMap, by the shell's build tool
# qc-embed-assets (src/shell/tools/embed_assets.cpp), for the program and its test page.
#
# qc_embed_assets(OUT cpp FUNCTION ns::name DIR folder [EXTENSIONS .png ...]
#                 [FILES /served/path=file ...] [DEPENDS files...])
# FILES adds files from outside the folder, each served at its own path.
function(qc_embed_assets)
    cmake_parse_arguments(E "" "OUT;FUNCTION;DIR" "EXTENSIONS;FILES;DEPENDS" ${ARGN})
    set(extra_args)
    set(extra_files)
    foreach(file ${E_FILES})
        list(APPEND extra_args --file ${file})
        string(REGEX REPLACE "^[^=]*=" "" source ${file})
        list(APPEND extra_files ${source})
    endforeach()
    add_custom_command(
        OUTPUT ${E_OUT}
        COMMAND qc-embed-assets ${E_OUT} ${E_FUNCTION} ${E_DIR} ${E_EXTENSIONS} ${extra_args}
        DEPENDS qc-embed-assets ${E_DEPENDS} ${extra_files}
        COMMENT "Embedding ${E_DIR}"
        VERBATIM)
endfunction()
