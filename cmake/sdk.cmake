# The module alone, built against a device SDK (-DOVS_SDK=DIR): the platform's libraries as
# imported targets platform::NAME, the SDK's JsonCpp, and the SDK's C++ string ABI.

set(OVS_PLATFORM_LIBRARIES webapi-HXM5 kivoovs kivonetsdk kivofeasibilitycheck kivocore)

# DIR is searched as one more root of the target, so that the same command works natively and
# with a toolchain file whose find-root modes are ONLY (which would re-root any other path).
list(PREPEND CMAKE_FIND_ROOT_PATH ${OVS_SDK})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

# What an earlier configure found belongs to the SDK it was given.
if(NOT OVS_SDK STREQUAL OVS_SDK_SEARCHED)
  foreach(name IN LISTS OVS_PLATFORM_LIBRARIES)
    unset(OVS_SDK_LIBRARY_${name} CACHE)
  endforeach()
  unset(jsoncpp_DIR CACHE)
  set(OVS_SDK_SEARCHED ${OVS_SDK} CACHE INTERNAL "The SDK that the cached libraries come from")
endif()

# The platform's libraries come from the SDK's roots alone, never from this machine. The
# search is by file name, so that a static archive is never taken for a shared library.
set(ovs_sdk_library_dirs /lib /usr/lib)
set(ovs_sdk_missing "")
foreach(name IN LISTS OVS_PLATFORM_LIBRARIES)
  find_library(OVS_SDK_LIBRARY_${name} NAMES lib${name}${CMAKE_SHARED_LIBRARY_SUFFIX}
               PATHS ${ovs_sdk_library_dirs} NO_DEFAULT_PATH ONLY_CMAKE_FIND_ROOT_PATH)
  if(NOT OVS_SDK_LIBRARY_${name})
    list(APPEND ovs_sdk_missing lib${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
    continue()
  endif()
  add_library(platform::${name} SHARED IMPORTED)
  # Linked by name, so that the module needs the library by its soname (or by its file name
  # when it has none), never by the path it has in the SDK.
  set_target_properties(platform::${name} PROPERTIES
    IMPORTED_LOCATION ${OVS_SDK_LIBRARY_${name}} IMPORTED_NO_SONAME TRUE)
endforeach()
# JsonCpp too comes from the SDK's roots alone: a JsonCpp of this machine would be a second copy
# beside the device's, of another build.
find_package(jsoncpp CONFIG QUIET ONLY_CMAKE_FIND_ROOT_PATH)
# A JsonCpp package that the search passed over, in a folder of another machine's libraries or
# refused for its pointer size, is named as another machine's.
function(ovs_other_jsoncpp out)
  set(${out} "" PARENT_SCOPE)
  foreach(prefix ${OVS_SDK} ${OVS_SDK}/usr)
    file(GLOB configs ${prefix}/lib*/cmake/jsoncpp/jsoncppConfig.cmake
         ${prefix}/lib*/*/cmake/jsoncpp/jsoncppConfig.cmake)
    foreach(config IN LISTS configs)
      get_filename_component(dir ${config} DIRECTORY)
      file(STRINGS ${dir}/jsoncppConfigVersion.cmake size REGEX "CMAKE_SIZEOF_VOID_P STREQUAL \"[0-9]+\"")
      string(REGEX MATCH "[0-9]+" size "${size}")
      if(size AND NOT size EQUAL CMAKE_SIZEOF_VOID_P)
        math(EXPR bits "${size} * 8")
        set(${out} "${bits}-bit" PARENT_SCOPE)
      else()
        file(RELATIVE_PATH where ${OVS_SDK} ${dir})
        set(${out} "${where}" PARENT_SCOPE)
      endif()
      return()
    endforeach()
  endforeach()
endfunction()
if(NOT jsoncpp_FOUND)
  ovs_other_jsoncpp(ovs_jsoncpp_machine)
endif()
if(ovs_jsoncpp_machine)
  if(CMAKE_CROSSCOMPILING)
    set(ovs_hint "is this an SDK for this machine rather than for --target ppc?")
  elseif(ovs_jsoncpp_machine STREQUAL "32-bit")
    set(ovs_hint "is this a --target ppc SDK?")
  else()
    set(ovs_hint "is this an SDK for another device?")
  endif()
  message(FATAL_ERROR "The JsonCpp in ${OVS_SDK} is for another machine "
                      "(${ovs_jsoncpp_machine}): ${ovs_hint}")
elseif(NOT jsoncpp_FOUND)
  list(APPEND ovs_sdk_missing "JsonCpp (its CMake package jsoncppConfig.cmake)")
endif()
if(ovs_sdk_missing)
  set(ovs_sdk_roots ${CMAKE_FIND_ROOT_PATH} ${CMAKE_SYSROOT})
  set(ovs_sdk_searched "")
  foreach(root IN LISTS ovs_sdk_roots)
    foreach(dir IN LISTS ovs_sdk_library_dirs)
      list(APPEND ovs_sdk_searched ${root}${dir})
    endforeach()
  endforeach()
  list(JOIN ovs_sdk_missing ", " ovs_sdk_missing)
  list(JOIN ovs_sdk_searched ", " ovs_sdk_searched)
  list(JOIN ovs_sdk_roots ", " ovs_sdk_roots)
  message(FATAL_ERROR "The device SDK lacks ${ovs_sdk_missing} (searched ${ovs_sdk_searched}; "
                      "JsonCpp's package under ${ovs_sdk_roots})")
endif()
message(STATUS "JsonCpp: ${jsoncpp_DIR}")

# Strings, sets and maps cross the platform's interfaces, so the module takes the string ABI
# that the SDK's OVS library was built with: the new one names std::__cxx11::basic_string.
set(OVS_CXX11_ABI "" CACHE STRING
    "The libstdc++ string ABI: ON (std::__cxx11), OFF (the old one), empty: as the SDK's libkivoovs")
set_property(CACHE OVS_CXX11_ABI PROPERTY STRINGS "" ON OFF)
if(OVS_CXX11_ABI STREQUAL "")
  file(STRINGS ${OVS_SDK_LIBRARY_kivoovs} ovs_register REGEX "^_ZN4KIVO3OVS8Register")
  if(NOT ovs_register)
    message(FATAL_ERROR "${OVS_SDK_LIBRARY_kivoovs} names no KIVO::OVS::Register: "
                        "set -DOVS_CXX11_ABI=ON or OFF")
  endif()
  string(FIND "${ovs_register}" "__cxx11" ovs_cxx11_at)
  if(ovs_cxx11_at EQUAL -1)
    set(ovs_cxx11_abi OFF)
  else()
    set(ovs_cxx11_abi ON)
  endif()
  set(ovs_abi_source "read from ${OVS_SDK_LIBRARY_kivoovs}")
elseif(OVS_CXX11_ABI MATCHES "^(ON|OFF)$")
  set(ovs_cxx11_abi ${OVS_CXX11_ABI})
  set(ovs_abi_source "set by OVS_CXX11_ABI")
else()
  message(FATAL_ERROR "OVS_CXX11_ABI must be ON, OFF or empty, not ${OVS_CXX11_ABI}")
endif()
if(ovs_cxx11_abi)
  add_compile_definitions(_GLIBCXX_USE_CXX11_ABI=1)
  message(STATUS "C++ string ABI: new (_GLIBCXX_USE_CXX11_ABI=1), ${ovs_abi_source}")
else()
  add_compile_definitions(_GLIBCXX_USE_CXX11_ABI=0)
  message(STATUS "C++ string ABI: old (_GLIBCXX_USE_CXX11_ABI=0), ${ovs_abi_source}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/sdk_runtime.cmake)
