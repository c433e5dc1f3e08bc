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

# bind_plugin_code(BASE PLUGIN RENAMES HOST_NAME): PLUGIN's sources compiled
# again, with the plug-in's own include folders, definitions and options, into
# BASE_code, then copied by objcopy into libBASE_bound.a with the host calls
# renamed as the RENAMES file says. An adapter then supplies the host functions
# under names of its own, which cannot clash with a host that exports functions
# of the same names (Pd exports post). The bound library is the target
# BASE_bound; its path is returned in BASE_BOUND_FILE.
function(bind_plugin_code base plugin renames host_name)
  get_target_property(sources ${plugin} SOURCES)
  get_target_property(source_dir ${plugin} SOURCE_DIR)
  set(files "")
  foreach(s ${sources})
    if(IS_ABSOLUTE "${s}")
      list(APPEND files "${s}")
    else()
      list(APPEND files "${source_dir}/${s}")
    endif()
  endforeach()
  add_library(${base}_code STATIC ${files})
  target_link_libraries(${base}_code PRIVATE host_abi)
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
    get_target_property(value ${plugin} ${prop})
    if(value)
      set_property(TARGET ${base}_code APPEND PROPERTY ${prop} ${value})
    endif()
  endforeach()
  set_target_properties(${base}_code PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  set(bound ${CMAKE_CURRENT_BINARY_DIR}/lib${base}_bound.a)
  add_custom_command(OUTPUT ${bound}
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${renames} $<TARGET_FILE:${base}_code> ${bound}
    DEPENDS ${base}_code ${renames}
    COMMENT "Binding the host calls of ${plugin} to the ${host_name} adapter"
    VERBATIM)
  add_custom_target(${base}_bound DEPENDS ${bound})
  set(${base}_BOUND_FILE ${bound} PARENT_SCOPE)
endfunction()

# The host functions of the plug-in interface: every plug-in leaves each of
# them undefined, for whichever host loads it to supply.
set(HOST_FUNCTION_NAMES setup addmess addfloat addint addbang z_add_signalmethod newobject z_dsp_setup
    outlet_new sys_getsr post assist_string dsp_add z_dsp_free t_getbytes t_freebytes host_option)

# write_host_renames(PREFIX [MAIN_ONLY]): for a front-end that defines the
# host functions as PREFIXhost_NAME, writes the objcopy rename file (`main`
# becomes PREFIXhost_plugin_main), returned in HOST_RENAMES_FILE, and
# generated/PREFIX_host_rename.h, which gives the host core's functions those
# names, and generated/PREFIX_host_unrename.h, which takes them back for a
# front-end's source that must call its host's functions of the plain names.
# With MAIN_ONLY, `main` alone is renamed: the host functions keep their names.
function(write_host_renames prefix)
  set(renames "")
  set(defines "// Generated: host function names as the front-end defines them.\n")
  set(undefines "")
  if(NOT "${ARGN}" STREQUAL "MAIN_ONLY")
    foreach(name ${HOST_FUNCTION_NAMES})
      string(APPEND renames "${name} ${prefix}host_${name}\n")
      string(APPEND defines "#define ${name} ${prefix}host_${name}\n")
      string(APPEND undefines "#undef ${name}\n")
    endforeach()
  endif()
  string(APPEND renames "main ${prefix}host_plugin_main\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/host_renames.txt)
  file(WRITE ${file} "${renames}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/generated/${prefix}_host_rename.h "${defines}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/generated/${prefix}_host_unrename.h "${undefines}")
  set(HOST_RENAMES_FILE ${file} PARENT_SCOPE)
endfunction()
