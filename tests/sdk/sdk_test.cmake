# The module built alone against a device SDK: the stand-ins of a build installed into a folder
# laid out as an SDK, and a fresh build tree of the module configured with -DOVS_SDK.
#   cmake -DCASE=build|host|missing|old-abi|runtime -DSOURCE_DIR=DIR -DBUILD_DIR=DIR -DWORK=DIR
#         -DCONFIGURE=OPTIONS [-DEMULATOR=COMMAND] [-DOLD_ABI_KIVOOVS=FILE -DNM=PROGRAM]
#         [-DOLD_LIBSTDCXX=FILE -DCXX=COMPILER -DREADELF=PROGRAM -DCPACK=PROGRAM] -P sdk_test.cmake
# build: the SDK folder (the build installed into it, as a user makes one), the SDK build of the module and both modules installed (the other
#        cases' fixture);
# host: the development host installed into the SDK folder runs the SDK-built module on the
#       folder's libraries and answers as the stand-in build does;
# missing: configure fails naming both libraries and the JsonCpp that the SDK lacks, and names
#          a JsonCpp of the other pointer size as one for another machine;
# old-abi: an SDK whose OVS library has the old string ABI gets a module of that ABI;
# runtime: the module's symbol versions held to the device's libraries: passed with the
#          toolchain's runtime in the SDK's sysroot (also for a module built elsewhere), refused
#          in one line with an older libstdc++ there (by cpack too), and said to be unchecked (natively) or
#          checked against the toolchain's own (cross) without a sysroot.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/expect.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../support/install.cmake)

set(SDK ${WORK}/device-sdk)
set(SDK_BUILD ${WORK}/build)
set(SDK_INSTALLED ${WORK}/installed-sdk)
set(STAND_IN_INSTALLED ${WORK}/installed-stand-in)
separate_arguments(CONFIGURE UNIX_COMMAND "${CONFIGURE}")
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Configures dir as a build of the module alone against sdk; sets result and out.
function(configure_sdk_build dir sdk)
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -DOVS_SDK=${sdk} ${CONFIGURE}
                          ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(out "${out}" PARENT_SCOPE)
  set(result "${result}" PARENT_SCOPE)
endfunction()

# A folder of links to the SDK folder's files, without the libraries named.
function(link_sdk folder)
  file(REMOVE_RECURSE ${folder})
  file(GLOB entries RELATIVE ${SDK} ${SDK}/* ${SDK}/lib/*)
  list(REMOVE_ITEM entries lib ${ARGN})
  foreach(entry IN LISTS entries)
    get_filename_component(parent ${folder}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${SDK}/${entry} ${folder}/${entry} SYMBOLIC)
  endforeach()
endfunction()

# The device every host run starts from: OVS running, two registrants, a VLAN and a master,
# and feasibility entries for both checks.
set(HOST_STATE [=[{
  "feasibility": {
    "9": {"soft": ["eth1 is in use"]},
    "10": {"hard": ["eth1 is a member of a link aggregation"], "soft": ["HXM still uses OVS"]}
  },
  "interfaces": {
    "br0": {"type": "ovs-master"},
    "eth0": {"type": "ethernet"},
    "eth0.10": {"lower": "eth0", "type": "vlan", "vlan_id": 10},
    "eth1": {"type": "ethernet"}
  },
  "ovs_running": true,
  "registry": {"HXM": {"eth0": "access"}, "OTHER": {"eth1": "trunk"}}
}]=])
# Method and parameters of every host run.
set(HOST_CALLS
    "get" "list" "check"
    [=[set|{"enable": true, "if_list": [{"ifname": "eth0.10", "mode": "access"}, {"ifname": "br0", "mode": "trunk"}]}]=]
    [=[set|{"enable": false}]=]
    [=[set|{"enable": "yes"}]=])
set(PLATFORM_LIBRARIES libwebapi-HXM5.so libkivoovs.so libkivonetsdk.so libkivofeasibilitycheck.so
    libkivocore.so)

# One run of host with module on a fresh copy of the device, with folder as its own and its
# HOME; sets kind_status, kind_out, kind_err (without the process id), kind_state (the device
# after it) and kind_loaded (the files the dynamic linker loaded).
function(host_call folder kind host module method)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder}/home)
  file(WRITE ${folder}/device.json "${HOST_STATE}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=OVS_SIM_STATE HOME=${folder}/home
            XDG_STATE_HOME=${folder}/home/state LD_DEBUG=scopes LD_DEBUG_OUTPUT=${folder}/ld
            ${EMULATOR} ${host} call --module ${module} --state ${folder}/device.json
            KIVO.Core.Network.OVS ${method} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\\[[0-9]+\\]" "[PID]" err "${err}")
  file(READ ${folder}/device.json state)
  file(GLOB debug ${folder}/ld.*)
  set(loaded "")
  foreach(file IN LISTS debug)
    file(STRINGS ${file} objects REGEX "object=[^ ]+ \\[")
    string(REGEX REPLACE "[^;]*object=([^ ;]+) \\[[^;]*" "\\1" objects "${objects}")
    list(APPEND loaded ${objects})
  endforeach()
  foreach(what status out err state loaded)
    set(${kind}_${what} "${${what}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Each platform library and the module were loaded from the SDK folder and from nowhere else.
function(expect_loaded_from_sdk loaded module)
  expect_in("the loaded files" "${loaded}" "${module}")
  foreach(library IN LISTS PLATFORM_LIBRARIES)
    set(from "")
    foreach(file IN LISTS loaded)
      cmake_path(NORMAL_PATH file)
      get_filename_component(name ${file} NAME)
      if(name STREQUAL library)
        list(APPEND from ${file})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES from)
    expect_equal("where ${library} was loaded from" "${from}" "${SDK}/lib/${library}")
  endforeach()
endfunction()

if(CASE STREQUAL "build")
  file(REMOVE_RECURSE ${WORK})
  run("installing the build as an SDK" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SDK})
  # Built the way a distribution builds, with the source paths mapped: the log lines must still
  # begin with the source file's bare name (the host case compares them).
  configure_sdk_build(${SDK_BUILD} ${SDK} -DOVS_PLATFORM_INCLUDE=${SDK}/include
                      -DCMAKE_CXX_FLAGS=-fmacro-prefix-map=${SOURCE_DIR}=/usr/src/debug/webapi-ovs)
  expect_equal("configure (${out})" "${result}" "0")
  expect_in("configure's output" "${out}" "-- JsonCpp: ${SDK}/")
  expect_in("configure's output" "${out}" "-- C++ string ABI: new (_GLIBCXX_USE_CXX11_ABI=1)")
  # The platform's headers are the SDK's, not ours.
  file(READ ${SDK_BUILD}/compile_commands.json commands)
  expect_in("the compile commands" "${commands}" "-I${SDK}/include ")
  string(FIND "${commands}" "-I${SOURCE_DIR}/include " ours)
  expect_equal("where ${SOURCE_DIR}/include is in the compile commands" "${ours}" "-1")
  run("building against the SDK" ${CMAKE_COMMAND} --build ${SDK_BUILD})
  install_components(${SDK_BUILD} ${SDK_INSTALLED} module)
  install_components(${BUILD_DIR} ${STAND_IN_INSTALLED} module)
  file(GLOB_RECURSE sdk_files RELATIVE ${SDK_INSTALLED} ${SDK_INSTALLED}/*)
  file(GLOB_RECURSE stand_in_files RELATIVE ${STAND_IN_INSTALLED} ${STAND_IN_INSTALLED}/*)
  expect_equal("the files the SDK build installs" "${sdk_files}" "${stand_in_files}")
  list(SORT sdk_files)
  expect_equal("the files the SDK build installs" "${sdk_files}"
               "lib/libwebapi-OVS.so;share/doc/webapi-ovs/SHA256SUMS;share/doc/webapi-ovs/install-on-device.md;share/webapi-ovs/KIVO.Core.Network.OVS.json")
elseif(CASE STREQUAL "host")
  set(index 0)
  foreach(call IN LISTS HOST_CALLS)
    math(EXPR index "${index} + 1")
    string(REPLACE "|" ";" call "${call}")
    host_call(${WORK}/host/${index}-stand-in stand_in ${BUILD_DIR}/bin/webapi-host
              ${BUILD_DIR}/lib/libwebapi-OVS.so ${call})
    host_call(${WORK}/host/${index}-sdk sdk ${SDK}/bin/webapi-host
              ${SDK_INSTALLED}/lib/libwebapi-OVS.so ${call})
    foreach(what status out err state)
      expect_equal("the SDK build's ${what} for ${call}" "${sdk_${what}}" "${stand_in_${what}}")
    endforeach()
    expect_loaded_from_sdk("${sdk_loaded}" ${SDK_INSTALLED}/lib/libwebapi-OVS.so)
  endforeach()
elseif(CASE STREQUAL "missing")
  # The folder of lib/ that holds JsonCpp's package (lib/ARCH natively, lib/cmake on the target).
  file(GLOB_RECURSE package RELATIVE ${SDK} ${SDK}/lib/*/jsoncppConfig.cmake)
  string(REGEX REPLACE "^(lib/[^/]+)/.*" "\\1" package_folder "${package}")
  link_sdk(${WORK}/missing lib/libkivonetsdk.so lib/libkivocore.so ${package_folder})
  configure_sdk_build(${WORK}/missing-build ${WORK}/missing)
  if(result EQUAL 0)
    message(FATAL_ERROR "configure succeeded without two of the libraries:\n${out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " message "${out}")
  expect_in("configure's error" "${message}" "The device SDK lacks libkivonetsdk.so, libkivocore.so, JsonCpp (its CMake package jsoncppConfig.cmake) (searched")
  expect_in("configure's error" "${message}" "searched ${WORK}/missing/lib")
  if(EXISTS ${WORK}/missing-build/Makefile OR EXISTS ${WORK}/missing-build/build.ninja)
    message(FATAL_ERROR "configure wrote build files although libraries were missing")
  endif()
  # JsonCpp's package as another machine's: its version file made for the other pointer size.
  set(other ${WORK}/other-machine)
  link_sdk(${other} ${package_folder})
  file(COPY ${SDK}/${package_folder}/ DESTINATION ${other}/${package_folder})
  file(GLOB_RECURSE version_file ${other}/${package_folder}/jsoncppConfigVersion.cmake)
  file(READ ${version_file} text)
  string(REGEX MATCH "STREQUAL \"([48])\"" size "${text}")
  if(CMAKE_MATCH_1 EQUAL 8)
    set(other_size 4)
    set(expected "The JsonCpp in ${other} is for another machine (32-bit): is this a --target ppc SDK?")
  else()
    set(other_size 8)
    set(expected "The JsonCpp in ${other} is for another machine (64-bit): is this an SDK for this machine rather than for --target ppc?")
  endif()
  string(REPLACE "\"${CMAKE_MATCH_1}\"" "\"${other_size}\"" text "${text}")
  string(REPLACE "${CMAKE_MATCH_1} * 8" "${other_size} * 8" text "${text}")
  file(WRITE ${version_file} "${text}")
  configure_sdk_build(${other}-build ${other})
  if(result EQUAL 0)
    message(FATAL_ERROR "configure succeeded with another machine's JsonCpp:\n${out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " message "${out}")
  expect_in("configure's error" "${message}" "${expected}")
  string(FIND "${message}" "lacks JsonCpp" lacks)
  expect_equal("where configure's error says the SDK lacks JsonCpp" "${lacks}" "-1")
elseif(CASE STREQUAL "old-abi")
  set(folder ${WORK}/old-abi)
  link_sdk(${folder} lib/libkivoovs.so)
  file(COPY ${OLD_ABI_KIVOOVS} DESTINATION ${folder}/lib)
  configure_sdk_build(${folder}-build ${folder})
  expect_equal("configure (${out})" "${result}" "0")
  expect_in("configure's output" "${out}" "-- C++ string ABI: old (_GLIBCXX_USE_CXX11_ABI=0), read from ${folder}/lib/libkivoovs.so")
  # Only the objects: the rest of this SDK (JsonCpp above all) has the new ABI.
  run("compiling the module" ${CMAKE_COMMAND} --build ${folder}-build --target webapi-OVS-objects)
  file(GLOB_RECURSE objects ${folder}-build/*.o)
  run("reading the module's symbols" ${NM} --undefined-only ${objects})
  string(REGEX MATCHALL "_ZN4KIVO3OVS[A-Za-z0-9_]*" used "${out}")
  list(REMOVE_DUPLICATES used)
  run("reading the library's symbols" ${NM} -D --defined-only ${OLD_ABI_KIVOOVS})
  string(REGEX MATCHALL "_ZN4KIVO3OVS[A-Za-z0-9_]*" defined "${out}")
  expect_in("the module's KIVO::OVS symbols" "${used}" "_ZN4KIVO3OVS8Register")
  foreach(symbol IN LISTS used)
    if(NOT symbol IN_LIST defined)
      message(FATAL_ERROR "the module needs ${symbol}, which the old-ABI library lacks")
    endif()
  endforeach()
  # The choice can be overridden.
  run("configuring with OVS_CXX11_ABI=ON" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${folder}-build
      -DOVS_CXX11_ABI=ON)
  expect_in("configure's output" "${out}" "-- C++ string ABI: new (_GLIBCXX_USE_CXX11_ABI=1), set by OVS_CXX11_ABI")
elseif(CASE STREQUAL "runtime")
  # The SDK as a sysroot: the stand-ins, and beside them each library the SDK-built module needs
  # that the SDK lacks, the toolchain's own (its C and C++ runtime, a sanitizer's).
  set(folder ${WORK}/runtime)
  link_sdk(${folder})
  run("reading the module's needs" ${READELF} -d ${SDK_INSTALLED}/lib/libwebapi-OVS.so)
  string(REGEX MATCHALL "\\[[^]]+\\]" needed "${out}")
  list(TRANSFORM needed REPLACE "^\\[(.+)\\]$" "\\1")
  set(runtime "")
  foreach(library IN LISTS needed)
    file(GLOB_RECURSE in_sdk ${SDK}/lib/${library})
    if(NOT in_sdk)
      run("finding ${library}" ${CXX} -print-file-name=${library})
      string(STRIP "${out}" file)
      file(REAL_PATH ${file} file)
      file(CREATE_LINK ${file} ${folder}/lib/${library} SYMBOLIC)
      list(APPEND runtime ${library})
    endif()
  endforeach()
  expect_each_in_list("the libraries the module needs beyond the SDK" "${runtime}"
                      libstdc++.so.6 libgcc_s.so.1 libc.so.6)
  configure_sdk_build(${folder}-build ${folder})
  expect_equal("configure (${out})" "${result}" "0")
  expect_in("configure's output" "${out}" "-- The device's C and C++ runtime: the sysroot ${folder}\n")
  run("checking the module" ${CMAKE_COMMAND} --build ${folder}-build --target check-device-libraries)
  expect_in("the check's output" "${out}" "versioned symbols it needs are defined by the device's libraries (")
  # The same check of a module built elsewhere: the stand-in build's.
  set(check ${CMAKE_COMMAND} -DMODULE=${BUILD_DIR}/lib/libwebapi-OVS.so
      -DSETTINGS=${folder}-build/device-libraries.cmake -P ${SOURCE_DIR}/cmake/check_module.cmake)
  run("checking the stand-in build's module" ${check})
  # An older device: its libstdc++ stops at GCC 4.9's versions.
  file(REMOVE ${folder}/lib/libstdc++.so.6)
  file(CREATE_LINK ${OLD_LIBSTDCXX} ${folder}/lib/libstdc++.so.6 SYMBOLIC)
  execute_process(COMMAND ${check} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result EQUAL 0)
    message(FATAL_ERROR "the check passed a module that needs more than GCC 4.9's libstdc++:\n${out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  set(refusal "${out}")
  string(REGEX MATCHALL " at version [^ ]+ of [^ ]+, which [^ ]+ lacks" lines "${out}")
  list(LENGTH lines count)
  expect_equal("the refusals in (${out})" "${count}" "1")
  expect_in("the refusal" "${out}" " of libstdc++.so.6, which ${folder}/lib/libstdc++.so.6 lacks (its newest of the kind is ")
  if(NOT out MATCHES "needs _Z[^ ]+ \\(.*\\) at version (GLIBCXX_3\\.4\\.2[1-9]|GLIBCXX_3\\.4\\.3[0-9]|CXXABI_1\\.3\\.(9|1[0-9])) of")
    message(FATAL_ERROR "the refusal names no symbol of a version after GCC 4.9's:\n${out}")
  endif()
  # cpack run by hand refuses the module too, and packs nothing.
  run("building against the sysroot" ${CMAKE_COMMAND} --build ${folder}-build)
  file(REMOVE_RECURSE ${folder}-package)
  execute_process(COMMAND ${CPACK} --config ${folder}-build/CPackConfig.cmake -B ${folder}-package
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(result EQUAL 0)
    message(FATAL_ERROR "cpack packed a module the device would refuse:\n${out}")
  endif()
  string(REGEX MATCH "libwebapi-OVS.so needs [^:]+:" refused "${refusal}")
  expect_in("cpack's refusal" "${out}" "${refused}")
  file(GLOB archives ${folder}-package/*.tar.gz)
  expect_equal("the archives of a refused module" "${archives}" "")
  # Without a sysroot: the runtime is the cross toolchain's own, or natively not checked.
  run("checking against the SDK without a sysroot" ${CMAKE_COMMAND}
      -DSETTINGS=${SDK_BUILD}/device-libraries.cmake -DMODULE=${SDK_INSTALLED}/lib/libwebapi-OVS.so
      -P ${SOURCE_DIR}/cmake/check_module.cmake)
  if(CONFIGURE MATCHES "CMAKE_TOOLCHAIN_FILE")
    expect_in("the check's output" "${out}" "; the C and C++ runtime from the toolchain's own libraries (")
  else()
    string(REGEX MATCH "NOT CHECKED against the device's C and C\\+\\+ runtime \\(([^)]*)\\)" unchecked "${out}")
    string(REPLACE ", " ";" unchecked "${CMAKE_MATCH_1}")
    expect_each_in_list("the libraries left unchecked (${out})" "${unchecked}"
                        libstdc++.so.6 libgcc_s.so.1 libc.so.6)
  endif()
else()
  message(FATAL_ERROR "CASE must be build, host, missing, old-abi or runtime")
endif()
