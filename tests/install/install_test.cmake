# Installs components of a build into a fresh prefix and checks what the installer gets.
#   cmake -DBUILD_DIR=DIR -DPREFIX=DIR -DCASE=module|strip|package|host [-DEMULATOR=COMMAND]
#         [-DREADELF=PROGRAM -DCPACK=PROGRAM] -P install_test.cmake
# module: the module component alone, as the build made it, with its manifest;
# strip: the module component with --strip, as it goes on a device, and the debug component
#        with the module's debug information under its build-id, each with its manifest;
# package: the archives CPack makes of both, named with the build's version;
# host: module, stand-ins and development host, a call through the installed host, its version.

include(${CMAKE_CURRENT_LIST_DIR}/../support/expect.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../support/install.cmake)

set(MODULE_FILES "lib/libwebapi-OVS.so;share/doc/webapi-ovs/SHA256SUMS;share/doc/webapi-ovs/install-on-device.md;share/webapi-ovs/KIVO.Core.Network.OVS.json")
file(READ ${BUILD_DIR}/version.txt VERSION)

function(files_under out root)
  file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# expect_files(root manifest files): exactly files under root, each one's SHA-256 as the
# manifest among them gives it.
function(expect_files root manifest files)
  files_under(found ${root})
  expect_equal("installed files" "${found}" "${files}")
  set(sums "")
  foreach(file IN LISTS found)
    if(NOT file STREQUAL manifest)
      file(SHA256 ${root}/${file} sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(READ ${root}/${manifest} text)
  expect_equal("${manifest}" "${text}" "${sums}")
endfunction()

function(expect_module_files root)
  expect_files(${root} share/doc/webapi-ovs/SHA256SUMS "${MODULE_FILES}")
endfunction()

# Sets out to the section names of file and id to its build-id.
function(read_sections file)
  execute_process(COMMAND ${READELF} -S -n -W ${file} OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "Build ID: ([0-9a-f]+)" match "${text}")
  set(id "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(sections "${text}" PARENT_SCOPE)
endfunction()

# A stripped module in root, whose debug information is the file of its build-id in debug_root.
function(expect_stripped_with_debug_apart root debug_root)
  read_sections(${root}/lib/libwebapi-OVS.so)
  foreach(section .symtab .debug_info)
    string(FIND "${sections}" " ${section} " at)
    expect_equal("where the stripped module has ${section}" "${at}" "-1")
  endforeach()
  if(NOT id)
    message(FATAL_ERROR "the stripped module has no build-id:\n${sections}")
  endif()
  string(SUBSTRING ${id} 0 2 head)
  string(SUBSTRING ${id} 2 -1 rest)
  set(debug_file lib/debug/.build-id/${head}/${rest}.debug)
  expect_files(${debug_root} lib/debug/SHA256SUMS "${debug_file};lib/debug/SHA256SUMS")
  read_sections(${debug_root}/${debug_file})
  expect_in("the debug file's sections" "${sections}" " .debug_info ")
endfunction()

function(expect_rpath file expected)
  file(READ_ELF ${PREFIX}/${file} RPATH rpath RUNPATH runpath)
  expect_equal("RPATH and RUNPATH of ${file}" "${rpath}${runpath}" "${expected}")
endfunction()

if(CASE STREQUAL "module")
  install_components(${BUILD_DIR} ${PREFIX} module)
  expect_module_files(${PREFIX})
  # On a device the platform libraries are found where the system keeps them.
  expect_rpath(lib/libwebapi-OVS.so "")
  read_sections(${PREFIX}/lib/libwebapi-OVS.so)
  expect_in("the module as built" "${sections}" " .debug_info ")
elseif(CASE STREQUAL "strip")
  install_components(${BUILD_DIR} ${PREFIX} --strip debug)
  file(REMOVE_RECURSE ${PREFIX}-debug)
  file(RENAME ${PREFIX} ${PREFIX}-debug)
  install_components(${BUILD_DIR} ${PREFIX} --strip module)
  expect_module_files(${PREFIX})
  expect_stripped_with_debug_apart(${PREFIX} ${PREFIX}-debug)
elseif(CASE STREQUAL "package")
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${PREFIX}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  expect_equal("cpack's status (${out})" "${result}" "0")
  file(READ ${BUILD_DIR}/CPackConfig.cmake config)
  string(REGEX MATCH "set\\(CPACK_SYSTEM_NAME \"([^\"]+)\"\\)" match "${config}")
  set(name webapi-ovs-${VERSION}-${CMAKE_MATCH_1})
  file(GLOB archives RELATIVE ${PREFIX} ${PREFIX}/*.tar.gz)
  list(SORT archives)
  expect_equal("the archives" "${archives}" "${name}-debug.tar.gz;${name}-module.tar.gz")
  foreach(component debug module)
    file(ARCHIVE_EXTRACT INPUT ${PREFIX}/${name}-${component}.tar.gz DESTINATION ${PREFIX}/${component})
  endforeach()
  expect_module_files(${PREFIX}/module/${name})
  expect_stripped_with_debug_apart(${PREFIX}/module/${name} ${PREFIX}/debug/${name})
elseif(CASE STREQUAL "host")
  install_components(${BUILD_DIR} ${PREFIX} module sim host)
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
  execute_process(COMMAND ${emulator} ${PREFIX}/bin/webapi-host --version
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_equal("--version (${err})" "${result}: ${out}" "0: webapi-host ${VERSION}\n")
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
  message(FATAL_ERROR "CASE must be module, strip, package or host")
endif()
