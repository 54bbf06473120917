# The module's debug information kept apart (objcopy --only-keep-debug), as
# ROOT/lib/debug/.build-id/NN/REST.debug: the layout in which gdb finds it for the stripped
# module by the build-id that both carry.
#   cmake -DMODULE=FILE -DROOT=DIR -DOBJCOPY=PROGRAM -DREADELF=PROGRAM -DSTAMP=FILE -P debug_file.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${READELF} -n ${MODULE} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${MODULE} has no build-id (link with -Wl,--build-id)")
endif()
set(file ${ROOT}/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
# Only the module's current build: an earlier build's file would be packed beside it.
file(REMOVE_RECURSE ${ROOT})
get_filename_component(dir ${file} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${MODULE} ${file} COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH ${STAMP})
