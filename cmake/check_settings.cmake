# Refuses, at configure time, a guest address that every upload would refuse at run time:
# one whose host is an IP address, or is not on the allowed hosts.
function(corvane_check_guest_address url allowed)
  set(_refusal "Please check the valid API URL in your account dashboard")
  string(CONCAT _fix "Set -DCORVANE_GUEST_API_URL=https://HOST/api/1/upload with the host's name, and put that "
                     "name on -DCORVANE_ALLOWED_HOSTS=\"HOST;www.HOST\" (see \"Building for your own image host\" "
                     "in README.md).")
  if(NOT url MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)")
    message(FATAL_ERROR "CORVANE_GUEST_API_URL \"${url}\" is not a web address with a host, so every guest "
                        "upload would fail with \"${_refusal}\".\n${_fix}")
  endif()
  set(_host "${CMAKE_MATCH_1}")
  # The user information and the port are not part of the host.
  string(REGEX REPLACE "^.*@" "" _host "${_host}")
  if(_host MATCHES "^(\\[[^]]*\\])")
    set(_host "${CMAKE_MATCH_1}")
    set(_ip TRUE)
  else()
    string(REGEX REPLACE ":[^:]*$" "" _host "${_host}")
    string(TOLOWER "${_host}" _host)
    # As a URL parser reads it: a host whose last label is a number (1.2.3.4, 0x7f.1, 2130706433) is IPv4.
    string(REGEX REPLACE "\\.$" "" _trimmed "${_host}")
    string(REGEX REPLACE "^.*\\." "" _last "${_trimmed}")
    if(_last MATCHES "^([0-9]+|0x[0-9a-f]*)$")
      set(_ip TRUE)
    endif()
  endif()
  if(_ip)
    message(FATAL_ERROR "CORVANE_GUEST_API_URL \"${url}\" has an IP address as its host (${_host}). Uploads never "
                        "go to an IP address, so every guest upload would fail with \"${_refusal}\".\n${_fix}")
  endif()
  if(_host STREQUAL "")
    message(FATAL_ERROR "CORVANE_GUEST_API_URL \"${url}\" has no host, so every guest upload would fail with "
                        "\"${_refusal}\".\n${_fix}")
  endif()
  # Names the URL parser would still rewrite (percent escapes, non-ASCII) are left to the run-time check.
  if(NOT _host MATCHES "^[a-z0-9._-]+$")
    return()
  endif()
  foreach(_entry IN LISTS allowed)
    string(TOLOWER "${_entry}" _entry)
    if(_entry STREQUAL "")
      continue()
    endif()
    # The host itself or a name below it, as the upload's own check has it.
    string(LENGTH "${_host}" _host_length)
    string(LENGTH ".${_entry}" _suffix_length)
    if(_host STREQUAL _entry)
      return()
    endif()
    if(_host_length GREATER _suffix_length)
      math(EXPR _start "${_host_length} - ${_suffix_length}")
      string(SUBSTRING "${_host}" ${_start} -1 _tail)
      if(_tail STREQUAL ".${_entry}")
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "The host of CORVANE_GUEST_API_URL (${_host}) is not on CORVANE_ALLOWED_HOSTS (\"${allowed}\"), "
                      "so every guest upload would fail with \"${_refusal}\".\nAdd ${_host} to -DCORVANE_ALLOWED_HOSTS, or give a guest address on one of its "
                      "hosts.")
endfunction()

corvane_check_guest_address("${CORVANE_GUEST_API_URL}" "${CORVANE_ALLOWED_HOSTS}")
