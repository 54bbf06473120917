# The installs of the tests written as CMake scripts.

# install_components(build prefix [--strip] component...): the components of build, each
# installed (stripped with --strip) into prefix, which is emptied first.
function(install_components build prefix)
  set(components ${ARGN})
  set(options "")
  if(ARGC GREATER 2 AND ARGV2 STREQUAL "--strip")
    set(options --strip)
    list(POP_FRONT components)
  endif()
  file(REMOVE_RECURSE ${prefix})
  foreach(component IN LISTS components)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix}
                            --component ${component} ${options}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "installing the component ${component} failed (${result}):\n${out}")
    endif()
  endforeach()
endfunction()
