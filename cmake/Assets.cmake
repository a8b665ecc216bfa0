# Embedded interface and help assets.
#
# ui/build.sh (Vite) builds the interface into ui/dist and help/build.sh the help site into the
# build tree; the assetgen tool compresses every file into one blob, pulled into the program with
# .incbin, and writes the key table and the content-policy hashes as static data.
enable_language(ASM)

add_executable(vx_assetgen "${CMAKE_SOURCE_DIR}/tools/assetgen/assetgen.cpp")
target_link_libraries(vx_assetgen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

function(valtrix_embed_assets target)
  set(front "${CMAKE_BINARY_DIR}/frontend")
  set(gen "${CMAKE_BINARY_DIR}/generated/assets")
  set(ui_dist "${CMAKE_SOURCE_DIR}/ui/dist")
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/ui/src/*")
  list(APPEND ui_inputs "${CMAKE_SOURCE_DIR}/ui/index.html" "${CMAKE_SOURCE_DIR}/ui/vite.config.ts"
       "${CMAKE_SOURCE_DIR}/ui/tsconfig.json" "${CMAKE_SOURCE_DIR}/ui/package-lock.json"
       "${CMAKE_SOURCE_DIR}/data/bip39-english.txt")
  file(GLOB_RECURSE help_inputs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/help/aide/*" "${CMAKE_SOURCE_DIR}/docs/screenshot-*.png")
  add_custom_command(
    OUTPUT "${gen}/assets_index.cpp" "${gen}/assets_blob.S" "${gen}/assets.bin"
    COMMAND sh "${CMAKE_SOURCE_DIR}/ui/build.sh" "${ui_dist}"
    COMMAND sh "${CMAKE_SOURCE_DIR}/help/build.sh" "${front}/help"
    COMMAND vx_assetgen "${gen}" "${ui_dist}" "${front}/help"
    DEPENDS vx_assetgen "${CMAKE_SOURCE_DIR}/ui/build.sh" "${CMAKE_SOURCE_DIR}/help/build.sh" ${ui_inputs} ${help_inputs}
    COMMENT "Embedding interface and help assets"
    VERBATIM)
  set_source_files_properties("${gen}/assets_blob.S" PROPERTIES OBJECT_DEPENDS "${gen}/assets.bin")
  target_sources(${target} PRIVATE "${gen}/assets_index.cpp" "${gen}/assets_blob.S")
endfunction()
