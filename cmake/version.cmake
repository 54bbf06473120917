# The version the build carries: the project's, and where the source is a git checkout the
# commit it was built from (git describe --always --dirty, which needs no tag), as
# VERSION+DESCRIBE. A source archive, or a machine without git, gives the project's alone.
#   cmake -DSOURCE_DIR=DIR -DVERSION=X.Y.Z -DHEADER=FILE -DTEXT=FILE -P version.cmake
# HEADER defines OVS_VERSION; TEXT holds the version alone (for CPack). Each is written only when
# it changes, so that an unchanged version rebuilds nothing.
cmake_minimum_required(VERSION 3.25)

set(version ${VERSION})
find_program(git git)
if(git AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${git} -C ${SOURCE_DIR} describe --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE result)
  if(result EQUAL 0 AND described)
    set(version "${VERSION}+${described}")
  endif()
endif()

function(write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

write_if_changed(${HEADER} "#pragma once\n#define OVS_VERSION \"${version}\"\n")
write_if_changed(${TEXT} "${version}")
