# Fails unless building the program target builds each plug-in it loads.
# Arguments: NINJA, BUILD_DIR, PROGRAM (file), PLUGINS (files, ;-separated).
file(RELATIVE_PATH program "${BUILD_DIR}" "${PROGRAM}")
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t query "${program}" OUTPUT_VARIABLE inputs
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ninja could not list the inputs of ${program}")
endif()
foreach(plugin IN LISTS PLUGINS)
  file(RELATIVE_PATH name "${BUILD_DIR}" "${plugin}")
  string(FIND "${inputs}" " ${name}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "building ${program} does not build ${name}, which it loads at start")
  endif()
endforeach()
