# Turns the build settings into a generated header (native side) and a list of
# page tokens (filled into the text files under ui/ when the page is staged).
set(_hosts_cpp "")
set(_hosts_json "")
foreach(h IN LISTS CORVANE_ALLOWED_HOSTS)
  string(APPEND _hosts_cpp "\"${h}\", ")
  if(_hosts_json)
    string(APPEND _hosts_json ", ")
  endif()
  string(APPEND _hosts_json "\"${h}\"")
endforeach()
set(CORVANE_ALLOWED_HOSTS_CPP "${_hosts_cpp}")
set(CORVANE_ALLOWED_HOSTS_JSON "[${_hosts_json}]")
# The service host's name: the host of the home address.
string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://([^/:?#]*).*$" "\\1" CORVANE_SERVICE_HOST "${CORVANE_HOME_URL}")
set(CORVANE_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/corvane/build_settings.h @ONLY)
