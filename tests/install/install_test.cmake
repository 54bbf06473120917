# Installs components of a build into a fresh prefix and checks what the installer gets.
#   cmake -DBUILD_DIR=DIR -DPREFIX=DIR -DCASE=module|host [-DEMULATOR=COMMAND] -P install_test.cmake
# module: the module component alone, as it goes on a device;
# host: module, stand-ins and development host, and a call through the installed host.

function(install_components)
  file(REMOVE_RECURSE ${PREFIX})
  foreach(component ${ARGN})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                            --component ${component}
                    RESULT_VARIABLE result OUTPUT_QUIET)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "installing the component ${component} failed: ${result}")
    endif()
  endforeach()
endfunction()

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: got \"${actual}\", expected \"${expected}\"")
  endif()
endfunction()

function(expect_rpath file expected)
  file(READ_ELF ${PREFIX}/${file} RPATH rpath RUNPATH runpath)
  expect_equal("RPATH and RUNPATH of ${file}" "${rpath}${runpath}" "${expected}")
endfunction()

if(CASE STREQUAL "module")
  install_components(module)
  file(GLOB_RECURSE files RELATIVE ${PREFIX} ${PREFIX}/*)
  list(SORT files)
  expect_equal("installed files" "${files}"
               "lib/libwebapi-OVS.so;share/doc/webapi-ovs/README.md;share/webapi-ovs/KIVO.Core.Network.OVS.json")
  # On a device the platform libraries are found where the system keeps them.
  expect_rpath(lib/libwebapi-OVS.so "")
elseif(CASE STREQUAL "host")
  install_components(module sim host)
  # The installed host keeps its device under a home of the test's own.
  set(ENV{HOME} ${PREFIX}/home)
  unset(ENV{XDG_STATE_HOME})
  unset(ENV{OVS_SIM_STATE})
  expect_rpath(bin/webapi-host "$ORIGIN/../lib")
  expect_rpath(lib/libkivoovs.so "$ORIGIN")
  # No --module: the installed host finds the installed module by itself.
  separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
  execute_process(COMMAND ${emulator} ${PREFIX}/bin/webapi-host call KIVO.Core.Network.OVS get
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_equal("exit status (${err})" "${result}" "0")
  expect_equal("reply" "${out}" "{\"success\": true, \"data\": {\"enable_ovs\": false}}\n")
  # The installed host finds the installed description beside the module, with no warning.
  execute_process(COMMAND ${emulator} ${PREFIX}/bin/webapi-host describe KIVO.Core.Network.OVS
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_equal("describe's exit status (${err})" "${result}" "0")
  expect_equal("describe's standard error" "${err}" "")
  string(FIND "${out}" "Whether Open vSwitch is running." at)
  if(at EQUAL -1)
    message(FATAL_ERROR "describe does not show the installed description:\n${out}")
  endif()
else()
  message(FATAL_ERROR "CASE must be module or host")
endif()
