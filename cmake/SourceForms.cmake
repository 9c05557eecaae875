# Fails when a source file under ROOT holds a form the tree keeps out:
#   `switch (co_await ...)`: g++ 12 miscompiles an await in a switch's condition (the coroutine's
#   frame is resumed after it is gone once the answer arrives later); bind the answer to a local
#   and switch on that.
# Usage: cmake -DROOT=<folder> -P SourceForms.cmake
if(NOT ROOT)
  message(FATAL_ERROR "SourceForms.cmake: give -DROOT=<folder>")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  "${ROOT}/*.cpp" "${ROOT}/*.cc" "${ROOT}/*.h" "${ROOT}/*.hpp")
set(found "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown "${ROOT}" "${source}")
  # The check's own sample of the form lives under cmake/tests.
  if(shown MATCHES "^(build[^/]*|cmake/tests|testing/node_modules|\\.git)/")
    continue()
  endif()
  file(READ "${source}" text)
  if(text MATCHES "switch[ \t\r\n]*\\([ \t\r\n]*co_await[ \t\r\n(]")
    list(APPEND found "${shown}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "An await in a switch's condition (bind the answer to a local first):\n  ${lines}")
endif()
