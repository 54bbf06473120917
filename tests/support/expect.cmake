# The assertions of the tests written as CMake scripts.

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: got \"${actual}\", expected \"${expected}\"")
  endif()
endfunction()

function(expect_in what text part)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what} lacks \"${part}\":\n${text}")
  endif()
endfunction()

# expect_each_in_list(what list item...): every item is an element of list.
function(expect_each_in_list what list)
  foreach(item IN LISTS ARGN)
    if(NOT item IN_LIST list)
      message(FATAL_ERROR "${what}: ${item} is not among \"${list}\"")
    endif()
  endforeach()
endfunction()
