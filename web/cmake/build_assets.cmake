# Builds the front end and turns dist/ into a C source of GResources.
#   -DWEB_DIR=… -DDIST_DIR=… -DSOURCE_DIR=… -DICON_DIR=… -DOUT_XML=… -DOUT_C=… -DNPM=… -DCOMPILER=…
# npm ci runs only when node_modules is missing or older than the lock file.

set(_marker ${WEB_DIR}/node_modules/.package-lock.json)
set(_need_ci FALSE)
if(NOT EXISTS ${_marker})
  set(_need_ci TRUE)
elseif(${WEB_DIR}/package-lock.json IS_NEWER_THAN ${_marker})
  set(_need_ci TRUE)
endif()
if(_need_ci)
  message(STATUS "web: npm ci")
  foreach(_try 1 2)
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR}
                    RESULT_VARIABLE _rc)
    if(_rc EQUAL 0)
      break()
    endif()
  endforeach()
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed")
  endif()
  file(TOUCH ${_marker})
endif()

execute_process(COMMAND ${NPM} run --silent build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed")
endif()

file(GLOB_RECURSE _files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT _files)
set(_xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/corvalen/brenik\">\n")
foreach(_f ${_files})
  string(APPEND _xml "    <file alias=\"dist/${_f}\">${DIST_DIR}/${_f}</file>\n")
endforeach()
file(GLOB _icons RELATIVE ${ICON_DIR} ${ICON_DIR}/*.png)
foreach(_f ${_icons})
  string(APPEND _xml "    <file alias=\"icons/${_f}\">${ICON_DIR}/${_f}</file>\n")
endforeach()
string(APPEND _xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT_XML} "${_xml}")

execute_process(COMMAND ${COMPILER} --generate-source --manual-register --c-name brenik_assets
                        --target=${OUT_C} ${OUT_XML}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
