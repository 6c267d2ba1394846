# Precompiled headers: most files pull in nlohmann/json, fmt, spdlog and the
# heavier standard headers, which cost more to parse than the file itself.
# One header is compiled for the libraries and one for the test programs;
# every other target reuses them, so each floor parses them once. GCC takes a
# header only when the flags that shape it match, hence the two kinds: the
# libraries are position independent, the tests are not and see GoogleTest.
# Configure with -DVT_PCH=OFF to check that every file includes what it uses.

set(VT_PCH_DEFINITIONS FMT_SHARED SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL SPDLOG_SHARED_LIB)

function(vt_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vt_pch_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The sources of <target> that must not take the shared header: C files and
# files built with their own code-generation options (-mavx2 kernels).
function(vt_pch_skip_odd_sources target)
  get_target_property(sources ${target} SOURCES)
  set(cxx_count 0)
  foreach(src ${sources})
    if(src MATCHES "^\\$<")
      continue()
    endif()
    get_source_file_property(options ${src} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(src MATCHES "\\.c$" OR (options AND options MATCHES "(^|;)-[mf]"))
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    elseif(src MATCHES "\\.cpp$")
      math(EXPR cxx_count "${cxx_count} + 1")
    endif()
  endforeach()
  set(VT_PCH_CXX_COUNT ${cxx_count} PARENT_SCOPE)
endfunction()

function(vt_precompile_headers)
  if(WIN32 OR NOT VT_PCH)
    return()
  endif()
  set(pch_dir ${PROJECT_SOURCE_DIR}/cmake/pch)

  # A target that mixes in C files needs a C header to reuse as well: an
  # almost empty one, since its C files skip it.
  add_library(vt_pch STATIC ${pch_dir}/empty.cpp ${pch_dir}/empty.c)
  target_link_libraries(vt_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog)
  target_precompile_headers(vt_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${pch_dir}/headers.h>"
                            "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")

  add_library(vt_test_pch OBJECT ${pch_dir}/empty.cpp ${pch_dir}/empty.c)
  target_link_libraries(vt_test_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog GTest::gmock
                        GTest::gtest)
  set_target_properties(vt_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_precompile_headers(vt_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${pch_dir}/test_headers.h>"
                            "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")

  vt_pch_targets(${PROJECT_SOURCE_DIR} targets)
  # Options every target gets from the top folder shape both headers alike.
  get_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(options)
      list(REMOVE_ITEM options ${common_options})
    endif()
    if(target MATCHES "^vt_(test_)?pch$" OR visibility OR (options AND options MATCHES "(^|;)-[mf]"))
      continue()
    endif()
    string(FIND "${source_dir}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
    if(in_tests EQUAL 0 AND type MATCHES "^(EXECUTABLE|OBJECT_LIBRARY)$")
      set(from vt_test_pch)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      set_property(TARGET ${target} APPEND PROPERTY COMPILE_DEFINITIONS GTEST_HAS_PTHREAD=1)
    elseif(type STREQUAL "STATIC_LIBRARY")
      set(from vt_pch)
    else()
      continue()
    endif()
    vt_pch_skip_odd_sources(${target})
    if(VT_PCH_CXX_COUNT EQUAL 0)
      continue()
    endif()
    set_property(TARGET ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${VT_PCH_DEFINITIONS})
    target_precompile_headers(${target} REUSE_FROM ${from})
  endforeach()
endfunction()
