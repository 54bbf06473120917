# The device's libraries that the SDK-built module is checked against (cmake/check_module.cmake,
# run by the target check-device-libraries and by cpack before it packs): the SDK's platform
# libraries and JsonCpp, and the device's C and C++ runtime, from the SDK's sysroot
# (OVS_SDK_SYSROOT, else CMAKE_SYSROOT, else the SDK itself when it holds a libc), else from the
# cross toolchain's own root, else not checked.

set(OVS_SDK_SYSROOT "" CACHE PATH
    "The device's root filesystem, whose lib/ and usr/lib/ hold libc.so.6 and libstdc++.so.6; empty: CMAKE_SYSROOT, or the SDK itself when it holds them")
set(ovs_runtime_probe libc.so.6)

# ovs_library_dirs(out root): the folders of root where a device keeps its shared libraries.
function(ovs_library_dirs out root)
  file(GLOB candidates LIST_DIRECTORIES true
       ${root}/lib ${root}/lib32 ${root}/lib64 ${root}/lib/*-linux-*
       ${root}/usr/lib ${root}/usr/lib32 ${root}/usr/lib64 ${root}/usr/lib/*-linux-*)
  set(dirs "")
  foreach(dir IN LISTS candidates)
    if(IS_DIRECTORY ${dir})
      list(APPEND dirs ${dir})
    endif()
  endforeach()
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

# ovs_holds_runtime(out root): whether root is a device's root, one that holds a libc.
function(ovs_holds_runtime out root)
  ovs_library_dirs(dirs ${root})
  set(${out} FALSE PARENT_SCOPE)
  foreach(dir IN LISTS dirs)
    if(EXISTS ${dir}/${ovs_runtime_probe})
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# ovs_toolchain_runtime_dirs(out): the folders the compiler takes the C and C++ runtime from.
function(ovs_toolchain_runtime_dirs out)
  set(dirs "")
  foreach(library libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(IS_ABSOLUTE "${file}" AND EXISTS "${file}")
      get_filename_component(dir ${file} REALPATH)
      get_filename_component(dir ${dir} DIRECTORY)
      list(APPEND dirs ${dir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

set(ovs_runtime_dirs "")
set(ovs_runtime_from "")
if(OVS_SDK_SYSROOT)
  ovs_holds_runtime(ovs_holds ${OVS_SDK_SYSROOT})
  if(NOT ovs_holds)
    message(FATAL_ERROR "OVS_SDK_SYSROOT ${OVS_SDK_SYSROOT} holds no ${ovs_runtime_probe} in its "
                        "lib/, usr/lib/ or their multiarch folders")
  endif()
  set(ovs_runtime_root ${OVS_SDK_SYSROOT})
elseif(CMAKE_SYSROOT)
  set(ovs_runtime_root ${CMAKE_SYSROOT})
else()
  ovs_holds_runtime(ovs_holds ${OVS_SDK})
  if(ovs_holds)
    set(ovs_runtime_root ${OVS_SDK})
  endif()
endif()
if(ovs_runtime_root)
  ovs_library_dirs(ovs_runtime_dirs ${ovs_runtime_root})
  set(ovs_runtime_from "the sysroot ${ovs_runtime_root}")
elseif(CMAKE_CROSSCOMPILING)
  ovs_toolchain_runtime_dirs(ovs_runtime_dirs)
  set(ovs_runtime_from "the toolchain's own libraries (${CMAKE_CXX_COMPILER})")
endif()

set(ovs_sdk_library_dirs "")
foreach(name IN LISTS OVS_PLATFORM_LIBRARIES)
  get_filename_component(dir ${OVS_SDK_LIBRARY_${name}} DIRECTORY)
  list(APPEND ovs_sdk_library_dirs ${dir})
endforeach()
if(TARGET jsoncpp_lib)
  get_target_property(ovs_jsoncpp_file jsoncpp_lib LOCATION)
  get_filename_component(dir ${ovs_jsoncpp_file} DIRECTORY)
  list(APPEND ovs_sdk_library_dirs ${dir})
endif()
ovs_library_dirs(dirs ${OVS_SDK})
list(APPEND ovs_sdk_library_dirs ${dirs})
list(REMOVE_DUPLICATES ovs_sdk_library_dirs)

if(ovs_runtime_from)
  message(STATUS "The device's C and C++ runtime: ${ovs_runtime_from}")
else()
  message(STATUS "The device's C and C++ runtime: none (the SDK has no sysroot), not checked")
endif()
# CMake finds the toolchain's readelf beside its compiler; a toolchain without one is read with
# this machine's, which reads any ELF file.
if(NOT CMAKE_READELF)
  find_program(CMAKE_READELF readelf REQUIRED)
endif()
set(OVS_DEVICE_LIBRARIES ${CMAKE_BINARY_DIR}/device-libraries.cmake
    CACHE INTERNAL "What cmake/check_module.cmake checks a module against")
file(CONFIGURE OUTPUT ${OVS_DEVICE_LIBRARIES} CONTENT [=[
set(OVS_READELF "@CMAKE_READELF@")
set(OVS_SDK_REFERENCE "@OVS_SDK_LIBRARY_kivoovs@")
set(OVS_SDK_LIBRARY_DIRS "@ovs_sdk_library_dirs@")
set(OVS_RUNTIME_DIRS "@ovs_runtime_dirs@")
set(OVS_RUNTIME_FROM "@ovs_runtime_from@")
]=] @ONLY)

add_custom_target(check-device-libraries
  COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:webapi-OVS> -DSETTINGS=${OVS_DEVICE_LIBRARIES}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_module.cmake
  COMMENT "Checking the module's symbol versions against the device's libraries"
  VERBATIM)
add_dependencies(check-device-libraries webapi-OVS)

# cpack run by hand checks the module too, before it packs it.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/check-before-packing.cmake CONTENT "\
set(MODULE [[$<TARGET_FILE:webapi-OVS>]])
set(SETTINGS [[${OVS_DEVICE_LIBRARIES}]])
include([[${CMAKE_CURRENT_LIST_DIR}/check_module.cmake]])
")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/check-before-packing.cmake)
