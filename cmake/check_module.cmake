# A module checked against the libraries of the device it is shipped for, before it goes there:
# every symbol version it needs (GLIBC_*, GLIBCXX_*, CXXABI_*, GCC_*, and those of JsonCpp and the
# platform libraries) must be defined by the library that the device's loader would bind it to,
# and the symbol must be there at that version. Weak undefined symbols are left out: the loader
# accepts them missing.
#   cmake -DMODULE=FILE -DSETTINGS=BUILD/device-libraries.cmake -P check_module.cmake
# SETTINGS, written by sdk.cmake, sets OVS_READELF, OVS_SDK_REFERENCE (a platform library of the
# SDK, whose machine the module's must be), OVS_SDK_LIBRARY_DIRS (the SDK's folders of the
# platform libraries and of JsonCpp), OVS_RUNTIME_DIRS and OVS_RUNTIME_FROM (where the device's C
# and C++ runtime is read from; OVS_RUNTIME_FROM empty when there is none to read).
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})
get_filename_component(module_name ${MODULE} NAME)

# readelf_of(out file options...): what readelf prints of file.
function(readelf_of out file)
  execute_process(COMMAND ${OVS_READELF} -W ${ARGN} ${file} RESULT_VARIABLE result
                  OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OVS_READELF} cannot read ${file}: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(machine_of out file)
  readelf_of(header ${file} -h)
  string(REGEX MATCH "Machine: +([^\n]+)" line "${header}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# find_device_library(out name): the file of name in the SDK's folders, else in the runtime's.
function(find_device_library out name)
  foreach(dir IN LISTS OVS_SDK_LIBRARY_DIRS OVS_RUNTIME_DIRS)
    if(EXISTS ${dir}/${name})
      set(${out} ${dir}/${name} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# defined_versions(out file): the versions file defines, its own name (the BASE entry) left out.
function(defined_versions out file)
  readelf_of(text ${file} -V)
  string(REGEX MATCHALL "Flags: [a-zA-Z |]+  Index: [0-9]+  Cnt: [0-9]+  Name: [^ \n]+" entries
         "${text}")
  set(versions "")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "Flags: BASE")
      string(REGEX REPLACE ".*Name: " "" version "${entry}")
      list(APPEND versions ${version})
    endif()
  endforeach()
  set(${out} "${versions}" PARENT_SCOPE)
endfunction()

# newest_of(out version versions): the newest of versions in the family of version (GLIBCXX_3.4.21
# is of GLIBCXX_), or "none".
function(newest_of out version versions)
  string(REGEX REPLACE "[0-9.]+$" "" family "${version}")
  list(FILTER versions INCLUDE REGEX "^${family}[0-9.]+$")
  list(SORT versions COMPARE NATURAL)
  list(POP_BACK versions newest)
  if(NOT newest)
    set(newest "none")
  endif()
  set(${out} "${newest}" PARENT_SCOPE)
endfunction()

machine_of(module_machine ${MODULE})
machine_of(sdk_machine ${OVS_SDK_REFERENCE})
if(NOT module_machine STREQUAL sdk_machine)
  message(FATAL_ERROR "${MODULE} is built for ${module_machine}, the SDK's libraries "
                      "(${OVS_SDK_REFERENCE}) for ${sdk_machine}")
endif()

readelf_of(dynamic ${MODULE} -d)
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${dynamic}")
list(TRANSFORM needed REPLACE ".*\\[(.+)\\]" "\\1")

# The libraries the module needs, each found or left unchecked.
set(unchecked "")
foreach(library IN LISTS needed)
  find_device_library(file_of_${library} ${library})
  if(file_of_${library})
    continue()
  elseif(OVS_RUNTIME_FROM)
    list(JOIN OVS_SDK_LIBRARY_DIRS ", " sdk_dirs)
    list(JOIN OVS_RUNTIME_DIRS ", " runtime_dirs)
    message(FATAL_ERROR "${module_name} needs ${library}, which is in none of the device's "
                        "folders (${sdk_dirs}; ${runtime_dirs})")
  endif()
  list(APPEND unchecked ${library})
endforeach()

# The versions the module needs, by their index: its name and the library that must define it.
readelf_of(module_versions ${MODULE} -V)
string(REGEX MATCHALL "File: [^ \n]+|Name: [^ \n]+  Flags: [^ \n]+  Version: [0-9]+" entries
       "${module_versions}")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^File: (.+)")
    set(from ${CMAKE_MATCH_1})
  elseif(entry MATCHES "^Name: ([^ ]+)  Flags: [^ ]+  Version: ([0-9]+)")
    set(version_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
    set(library_of_version_${CMAKE_MATCH_2} ${from})
  endif()
endforeach()

# Each versioned undefined symbol held to its library: first the versions the library lacks, the
# loader's refusal of the whole module, then the symbols it lacks at a version it has.
readelf_of(module_symbols ${MODULE} --dyn-syms)
string(REGEX MATCHALL "GLOBAL +[A-Z]+ +UND [^ \n@]+@[^ \n]+ \\([0-9]+\\)" undefined
       "${module_symbols}")
set(missing_versions "")
set(missing_symbols "")
set(checked_libraries "")
foreach(entry IN LISTS undefined)
  string(REGEX MATCH "UND ([^ @]+)@([^ ]+) \\(([0-9]+)\\)" match "${entry}")
  set(symbol ${CMAKE_MATCH_1})
  set(version ${CMAKE_MATCH_2})
  set(library ${library_of_version_${CMAKE_MATCH_3}})
  set(file ${file_of_${library}})
  if(NOT file)
    continue()
  endif()
  if(NOT DEFINED versions_of_${library})
    defined_versions(versions_of_${library} ${file})
    readelf_of(symbols_of_${library} ${file} --dyn-syms)
    list(APPEND checked_libraries ${library})
  endif()
  if(NOT version IN_LIST versions_of_${library})
    list(APPEND missing_versions "${symbol}|${version}|${library}")
    continue()
  endif()
  string(FIND "${symbols_of_${library}}" " ${symbol}@@${version}\n" default_at)
  string(FIND "${symbols_of_${library}}" " ${symbol}@${version}\n" at)
  if(default_at EQUAL -1 AND at EQUAL -1)
    list(APPEND missing_symbols "${symbol}|${version}|${library}")
  endif()
endforeach()

foreach(kind versions symbols)
  list(LENGTH missing_${kind} count)
  if(count EQUAL 0)
    continue()
  endif()
  list(GET missing_${kind} 0 first)
  string(REPLACE "|" ";" first "${first}")
  list(GET first 0 symbol)
  list(GET first 1 version)
  list(GET first 2 library)
  if(kind STREQUAL "versions")
    newest_of(newest ${version} "${versions_of_${library}}")
    set(lack "which ${file_of_${library}} lacks (its newest of the kind is ${newest})")
  else()
    set(lack "which ${file_of_${library}} does not define at that version")
  endif()
  find_program(cxxfilt c++filt)
  if(cxxfilt AND symbol MATCHES "^_Z")
    execute_process(COMMAND ${cxxfilt} ${symbol} OUTPUT_VARIABLE plain OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(symbol "${symbol} (${plain})")
  endif()
  math(EXPR more "${count} - 1")
  set(also "")
  if(more GREATER 0)
    set(also "; ${more} more of its symbols are refused likewise")
  endif()
  message(FATAL_ERROR "${module_name} needs ${symbol} at version ${version} of ${library}, "
                      "${lack}: the device's loader would refuse the module${also}")
endforeach()

list(LENGTH undefined count)
list(JOIN checked_libraries ", " checked)
if(NOT checked)
  set(checked "none of them versioned")
endif()
if(OVS_RUNTIME_FROM)
  message(STATUS "${module_name}: all ${count} versioned symbols it needs are defined by the "
                 "device's libraries (${checked}; the C and C++ runtime from ${OVS_RUNTIME_FROM})")
else()
  list(JOIN unchecked ", " unchecked)
  message(STATUS "${module_name}: NOT CHECKED against the device's C and C++ runtime "
                 "(${unchecked}): the SDK has no sysroot; name one with -DOVS_SDK_SYSROOT=DIR "
                 "(./run: --sysroot DIR). The SDK's own libraries define what it needs of them "
                 "(${checked}).")
endif()
