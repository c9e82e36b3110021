# Lists the lines of the sources under DIR that name a part of a front end: a
# message box, a window, a dialog, a widget, a beep, a disconnect, or the
# program's message sink. "Late window" and "quiet window" are spans of time,
# not windows, and do not count. Fails when any line does.
#
#   cmake -DDIR=<folder> -P frontendwords.cmake
if(NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "no folder ${DIR}")
endif()
file(GLOB_RECURSE _files "${DIR}/*.h" "${DIR}/*.cpp" "${DIR}/*.txt")
set(_nonletter "([^A-Za-z]|$)")
set(_patterns
  "QtWidgets" "QMessageBox" "QWidget" "QDialog" "QMainWindow" "QApplication" "MessageSink"
  "[Dd]isconnect"
  "(^|[^A-Za-z])[Ww]indows?${_nonletter}"
  "(^|[^A-Za-z])[Bb]ox(es)?${_nonletter}"
  "(^|[^A-Za-z])[Dd]ialogs?${_nonletter}"
  "(^|[^A-Za-z])[Ww]idgets?${_nonletter}"
  "(^|[^A-Za-z])[Bb]eeps?${_nonletter}")
set(_hits 0)
foreach(_file ${_files})
  file(STRINGS "${_file}" _lines)
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    string(REGEX REPLACE "([Ll]ate|[Qq]uiet) windows?" "" _text "${_line}")
    foreach(_pattern ${_patterns})
      if(_text MATCHES "${_pattern}")
        file(RELATIVE_PATH _shown "${DIR}" "${_file}")
        message(STATUS "${_shown}:${_number}: ${_line}")
        math(EXPR _hits "${_hits} + 1")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(_hits GREATER 0)
  message(FATAL_ERROR "a front end's part named in ${_hits} lines under ${DIR}")
endif()
message(STATUS "no front end's part named under ${DIR}")
