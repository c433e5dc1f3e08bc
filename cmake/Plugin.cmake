# add_plugin(NAME SOURCES...): a host plug-in named NAME.so in the plug-in folder.
# It exports `main` alone and leaves every host function undefined, to be bound
# by whichever host loads it.
function(add_plugin name)
  set(target ${name})
  string(REPLACE "~" "_tilde" target ${name})
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE host_abi)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_DIR}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Template code from the standard library keeps default visibility; the
  # version script is what holds the export list to `main`.
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin.map)
endfunction()
