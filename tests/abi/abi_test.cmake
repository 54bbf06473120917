# The module's exported ABI (its six symbols, the types they reach, gTable's row above all) held
# to the baseline of its architecture with abigail's abidw and abidiff, from the unstripped
# module's debug information.
#   cmake -DCASE=compare|planted|write -DMODULE=FILE -DBASELINE=FILE -DWORK=DIR
#         -DABIDW=PROGRAM -DABIDIFF=PROGRAM -P abi_test.cmake
# compare: the module's ABI against the baseline; any difference fails with abidiff's report;
# planted: a baseline with a changed signature, and one with a changed row layout, each fail
#          against the module with a report that names what changed;
# write: the baseline written anew from the module (an intended change of the ABI).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/expect.cmake)

# The module's ABI as abidw writes it: only what its exports reach, without paths or locations,
# so that the same source gives the same text in any build folder.
function(write_abi file)
  execute_process(COMMAND ${ABIDW} --exported-interfaces-only --no-corpus-path
                          --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash
                          --out-file ${file} ${MODULE}
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "abidw ${MODULE} failed (${result}): ${error}")
  endif()
  file(READ ${file} abi)
  string(FIND "${abi}" "name='APITableEntry'" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "abidw found no gTable row type in ${MODULE}: was it built without "
                        "debug information (-g)?")
  endif()
endfunction()

# Sets result and report to abidiff's from the ABI in old to the module's.
function(compare old)
  execute_process(COMMAND ${ABIDIFF} --no-show-locs ${old} ${WORK}/current.abi
                  RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
  set(result ${result} PARENT_SCOPE)
  set(report "${report}" PARENT_SCOPE)
endfunction()

# A copy of the baseline, with the text that matches pattern replaced; expects abidiff to fail
# on it naming each of the parts.
function(expect_planted_change_reported name pattern replacement)
  file(READ ${BASELINE} abi)
  string(REGEX REPLACE "${pattern}" "${replacement}" planted "${abi}")
  if(planted STREQUAL abi)
    message(FATAL_ERROR "the ${name} change matched nothing in ${BASELINE}")
  endif()
  file(WRITE ${WORK}/${name}.abi "${planted}")
  compare(${WORK}/${name}.abi)
  if(result EQUAL 0)
    message(FATAL_ERROR "abidiff found no change in the baseline with a ${name} change")
  endif()
  foreach(part IN LISTS ARGN)
    expect_in("abidiff's report of the ${name} change" "${report}" "${part}")
  endforeach()
endfunction()

# Each case in a folder of its own, since ctest runs them at once.
set(WORK ${WORK}/${CASE})
file(MAKE_DIRECTORY ${WORK})
write_abi(${WORK}/current.abi)
if(CASE STREQUAL "compare")
  compare(${BASELINE})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The module's exported ABI differs from ${BASELINE} (abidiff status "
                        "${result}):\n${report}\nIf the change is meant, write the baseline anew "
                        "in the same commit: cmake --build BUILD --target abi-baseline")
  endif()
elseif(CASE STREQUAL "planted")
  # Set's second parameter given the type of its first.
  expect_planted_change_reported(signature
    "(<function-decl name='Set' mangled-name='_Z3Set[^\n]*\n +<parameter type-id=')([0-9a-f]+)(' name='request'/>\n +<parameter type-id=')[0-9a-f]+"
    "\\1\\2\\3\\2"
    "'function void Set(KIVO::APIRequest*, KIVO::APIRequest*)'"
    "parameter 2 of type 'KIVO::APIRequest*' changed")
  # The row's flags moved 32 bits further on.
  expect_planted_change_reported(row
    "layout-offset-in-bits='([0-9]+)'>(\n +<var-decl name='flags')"
    "layout-offset-in-bits='96'>\\2"
    "in pointed to type 'struct KIVO::APITableEntry'" "'int32_t flags' offset changed from 96 to")
elseif(CASE STREQUAL "write")
  file(COPY_FILE ${WORK}/current.abi ${BASELINE})
  message(STATUS "Wrote ${BASELINE}")
else()
  message(FATAL_ERROR "CASE must be compare, planted or write")
endif()
