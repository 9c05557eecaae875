# Fails when a source file under ROOT holds a form the tree keeps out:
#   `switch (co_await ...)`: g++ 12 miscompiles an await in a switch's condition (the coroutine's
#   frame is resumed after it is gone once the answer arrives later); bind the answer to a local
#   and switch on that.
#   `if (... co_await ...)`, `while (... co_await ...)`: the same miscompilation (see below).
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

# `if (... co_await ...)` and `while (... co_await ...)`: g++ 12 miscompiles an await anywhere in an
# if's or a loop's condition as it does in a switch's (the frame is resumed after it is gone).
# Bind the answer to a local and test that. The condition is followed through up to three levels
# of nested parentheses, so an await in the statement an unbraced if guards is not taken for one in
# its condition.
set(awaitWs "[ \t\r\n]*")
set(awaitParens1 "\\([^()]*\\)")
set(awaitParens2 "\\(([^()]|${awaitParens1})*\\)")
set(awaitParens3 "\\(([^()]|${awaitParens2})*\\)")
set(awaitedCondition
  "(^|[^A-Za-z0-9_])(if|while)${awaitWs}\\(([^()]|\\(|${awaitParens3})*co_await[^A-Za-z0-9_]")
set(awaitedConditions "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown "${ROOT}" "${source}")
  if(shown MATCHES "^(build[^/]*|cmake/tests|testing/node_modules|\\.git)/")
    continue()
  endif()
  file(READ "${source}" text)
  if(text MATCHES "co_await" AND text MATCHES "${awaitedCondition}")
    list(APPEND awaitedConditions "${shown}")
  endif()
endforeach()
if(awaitedConditions)
  list(JOIN awaitedConditions "\n  " lines)
  message(FATAL_ERROR "An await in an if's or a loop's condition (bind the answer to a local first):\n  ${lines}")
endif()

# A nested event loop on the main thread, in the programs' and libraries' own code: an event
# loop's or a dialog's or a menu's exec(), processEvents, and the static dialog helpers (which run
# exec() inside). A timer or queued call would run in the middle of the caller's step and may free
# what it holds. Dialogs open() and menus popup() and answer through their signals; tests may run
# the loop. The named files run a loop of their own on purpose: a program's one loop in main, and
# a worker thread's loop.
set(nested_loop_allowed
  host/shell/main.cpp
  share-extension/main.cpp
  host/cloud/NetworkTransport.cpp)
set(nested "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown "${ROOT}" "${source}")
  if(NOT shown MATCHES "^(platform|host|work|share-extension)/" OR shown MATCHES "/tests/")
    continue()
  endif()
  list(FIND nested_loop_allowed "${shown}" allowed)
  if(NOT allowed EQUAL -1)
    continue()
  endif()
  file(READ "${source}" text)
  if(text MATCHES "(\\.|->)[ \t\r\n]*exec[ \t\r\n]*\\("
      OR text MATCHES "processEvents[ \t\r\n]*\\("
      OR text MATCHES "Q(MessageBox::(question|warning|information|critical|about)|(File|Input|Color|Font)Dialog::get)[A-Za-z]*[ \t\r\n]*\\(")
    list(APPEND nested "${shown}")
  endif()
endforeach()
if(nested)
  list(JOIN nested "\n  " lines)
  message(FATAL_ERROR "A nested event loop (open() a dialog, popup() a menu, await an answer):\n  ${lines}")
endif()
