# Copies one page file into the staging folder (cmake -P): text files get the
# build-time tokens filled in, every other file is copied byte for byte.
include(${TOKENS})
get_filename_component(_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${_dir})
string(TOLOWER "${IN}" _lower)
if(_lower MATCHES "\\.(html|css|js)$")
  file(READ ${IN} _text)
  string(REPLACE "__CORVANE_ALLOWED_HOSTS_JSON__" "${TOKEN_ALLOWED_HOSTS_JSON}" _text "${_text}")
  string(REPLACE "__CORVANE_HOME_URL__" "${TOKEN_HOME_URL}" _text "${_text}")
  string(REPLACE "__CORVANE_SERVICE_HOST__" "${TOKEN_SERVICE_HOST}" _text "${_text}")
  file(WRITE ${OUT} "${_text}")
else()
  file(COPY_FILE ${IN} ${OUT})
  file(TOUCH ${OUT})  # a copy may keep the old time stamp, which would re-run this step every build
endif()
