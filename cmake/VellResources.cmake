# Resources compiled into modules.
#
# vell_resources(<target> <manifest>...)
#   Compiles the manifests (format: tools/rescomp/manifest.h) with the build-time resource
#   compiler into one resource table and links it into <target> (a program or a plug-in).
#   A program's manifest lives in apps/<program>/resources/ and includes the texts shared
#   by every program from resources/.
#
# vell_resource_library(<name> <manifest>...)
#   The same as an OBJECT library <name>, for several targets sharing one table.
#
# Test programs: every *.vrc in <folder>/tests/resources/ (except plugin*.vrc) makes the
# resource table of that folder's test programs; each engineer can keep a manifest of
# their own there. When tests/resources/plugin.vrc and plugin.cpp exist, they make a
# loadable test plug-in whose path the test programs get as VELL_TEST_PLUGIN. Both are
# attached at the end of configuration by vell_attach_test_resources, because test
# programs are defined after this file is read.

function(vell_resource_library name)
  set(ms)
  foreach(m ${ARGN})
    get_filename_component(abs ${m} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND ms ${abs})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND vell_rescomp ${ms} -o ${out} -d ${out}.d
    DEPENDS vell_rescomp ${ms}
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${name}"
    VERBATIM)
  add_library(${name} OBJECT ${out})
  target_link_libraries(${name} PRIVATE vell_options)
  # The program finds its own table through this symbol (platform/modules.cpp).
  target_link_options(${name} INTERFACE "LINKER:--export-dynamic-symbol=VellModuleResourceTable")
endfunction()

function(vell_resources target)
  vell_resource_library(${target}_resources ${ARGN})
  target_link_libraries(${target} PRIVATE ${target}_resources)
endfunction()

function(vell_attach_test_resources)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(all)
  while(dirs)
    list(POP_FRONT dirs d)
    list(APPEND all ${d})
    get_property(subs DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subs})
  endwhile()
  foreach(d ${all})
    file(GLOB manifests CONFIGURE_DEPENDS ${d}/tests/resources/*.vrc)
    list(FILTER manifests EXCLUDE REGEX "/plugin[^/]*\\.vrc$")
    if(NOT manifests)
      continue()
    endif()
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    set(tests)
    foreach(t ${targets})
      get_target_property(kind ${t} TYPE)
      if(kind STREQUAL "EXECUTABLE")
        list(APPEND tests ${t})
      endif()
    endforeach()
    if(NOT tests)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${d})
    string(MAKE_C_IDENTIFIER "${rel}" ident)
    set(lib vell_test_resources_${ident})
    vell_resource_library(${lib} ${manifests})
    set(plugin)
    if(EXISTS ${d}/tests/resources/plugin.vrc AND EXISTS ${d}/tests/resources/plugin.cpp)
      set(plugin vell_test_plugin_${ident})
      vell_resource_library(${plugin}_resources ${d}/tests/resources/plugin.vrc)
      add_library(${plugin} MODULE ${d}/tests/resources/plugin.cpp)
      target_link_libraries(${plugin} PRIVATE ${plugin}_resources vell_options)
    endif()
    foreach(t ${tests})
      target_link_libraries(${t} PRIVATE ${lib})
      if(plugin)
        add_dependencies(${t} ${plugin})
        target_compile_definitions(${t} PRIVATE VELL_TEST_PLUGIN="$<TARGET_FILE:${plugin}>")
      endif()
    endforeach()
  endforeach()
endfunction()
