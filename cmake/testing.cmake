# The leak checker skips the leaks of libraries we call (tests/lsan.supp).
# gcc 12's leak checker crashes at exit while scanning the thread-locals of
# dlopen'ed plug-ins; programs that load plug-ins run it without thread-locals
# as roots (leaks are still checked).
set(VT_LEAK_OPTIONS "")
set(VT_PLUGIN_LEAK_OPTIONS "")
if(CMAKE_CXX_FLAGS MATCHES "sanitize=address")
  # Stacks unwound in full, so that suppressions can name the library calls a
  # leak came through (libraries without frame pointers end a fast unwind).
  set(VT_LEAK_OPTIONS "fast_unwind_on_malloc=0:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  set(VT_PLUGIN_LEAK_OPTIONS "use_tls=0:${VT_LEAK_OPTIONS}")
endif()

# vt_timeout(<var> <seconds>)
# A test's own time-out, stretched five times in the race-detector build,
# which runs the code 5-15 times slower.
function(vt_timeout var seconds)
  if(CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    math(EXPR seconds "${seconds} * 5")
  endif()
  set(${var} ${seconds} PARENT_SCOPE)
endfunction()

function(vt_test_take_dependencies program part)
  get_target_property(deps ${part} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${program} ${deps})
  endif()
endfunction()

# Test code is built for build speed: its own sources gain little from -O3
# (the code under test keeps it), and like the rest it compiles in batches
# (VT_UNITY).
function(vt_test_compile_settings target)
  # A fixture in an anonymous namespace is a base of the tests beside it, also
  # when the source is read through the batch file.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage> $<$<CONFIG:Release>:-Og>)
endfunction()

# vt_test(<name> SOURCES ... LIBS ... [LABELS unit] [LOADS_PLUGINS] [PROPERTIES ...])
# GoogleTest sources; each of their tests becomes its own CTest entry, run in
# a process of its own. Linking is what costs, so the vt_test calls of one
# floor (tests/<floor>/...) that ask for the same labels, plug-in loading and
# properties share one program: the first such call makes the program, named
# <name>; each later one makes an object library <name> linked into it. Either
# way <name> takes add_dependencies, target_compile_definitions and
# target_include_directories for its own sources, as before. Tests that need
# another environment (plug-ins, sanitizer options, a display, a lock) differ
# in their arguments and so land in programs of their own.
function(vt_test name)
  cmake_parse_arguments(T "LOADS_PLUGINS" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # A modification, so that a test's own ENVIRONMENT does not replace it. Not
  # where the test turns the leak check off: the full unwinds on every malloc
  # serve only the suppressions, and they slow a whole station run past its
  # time-out.
  if("${T_PROPERTIES}" MATCHES "detect_leaks=0")
  elseif(T_LOADS_PLUGINS AND VT_PLUGIN_LEAK_OPTIONS)
    list(APPEND T_PROPERTIES ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:${VT_PLUGIN_LEAK_OPTIONS}")
  elseif(VT_LEAK_OPTIONS)
    list(APPEND T_PROPERTIES ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:${VT_LEAK_OPTIONS}")
  endif()

  # The floor: the first folder below tests/ (the whole path elsewhere).
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" floor "${rel}")
  string(MD5 key "${floor}|${T_LABELS}|${T_LOADS_PLUGINS}|${T_PROPERTIES}")
  set(sources "")
  foreach(src ${T_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()

  # A source already in the group (a shared fixture file) would be linked
  # twice: such a call opens a group of its own.
  set(slot 0)
  while(TRUE)
    get_property(program GLOBAL PROPERTY VT_TEST_GROUP_${key}_${slot})
    if(NOT program OR NOT VT_GROUP_TESTS)
      break()
    endif()
    get_property(taken GLOBAL PROPERTY VT_TEST_GROUP_${key}_${slot}_SOURCES)
    set(clash FALSE)
    foreach(src ${sources})
      if(src IN_LIST taken)
        set(clash TRUE)
      endif()
    endforeach()
    if(NOT clash)
      break()
    endif()
    math(EXPR slot "${slot} + 1")
  endwhile()
  set_property(GLOBAL APPEND PROPERTY VT_TEST_GROUP_${key}_${slot}_SOURCES ${sources})

  if(program AND VT_GROUP_TESTS)
    add_library(${name} OBJECT ${T_SOURCES})
    vt_test_compile_settings(${name})
    target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gmock GTest::gtest)
    target_link_libraries(${program} PRIVATE ${name})
    # What the sources need built before they run (plug-ins, fixtures) is
    # added to <name> after this call; the program takes it on at the end.
    # (A deferred call reads its variables when it runs: the names go in now.)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                              CALL vt_test_take_dependencies [[${program}]] [[${name}]])")
    return()
  endif()
  set_property(GLOBAL PROPERTY VT_TEST_GROUP_${key}_${slot} ${name})

  add_executable(${name} ${T_SOURCES})
  vt_test_compile_settings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  # Discovery flattens its property list, so a second label would shift every
  # property after it onto the wrong name: several labels are set afterwards.
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
    set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_script}" "set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
  endif()
endfunction()

# vt_bench(<name> SOURCES ... LIBS ...)
# A Google Benchmark program, plus a bench-smoke test that runs it once, briefly.
function(vt_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name}.smoke PROPERTIES LABELS bench-smoke)
endfunction()

# vt_wine_test(<name> SOURCES ... LIBS ...)
# A plain test program for the cross build; CTest runs it under wine.
function(vt_wine_test name)
  cmake_parse_arguments(W "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${W_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${W_LIBS})
  target_link_options(${name} PRIVATE -static)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS wine)
endfunction()

if(NOT WIN32)
  include(GoogleTest)
endif()
