# Included by `cmake --install` before it copies anything: every file the
# install copies (PT_INSTALL_LIST, one a line, written by the build's
# configure) must be built, else the install stops here, with the prefix
# untouched, and says what to build.
file(STRINGS ${PT_INSTALL_LIST} _pt_files)
set(_pt_missing "")
foreach(f ${_pt_files})
  if(NOT EXISTS "${f}")
    file(RELATIVE_PATH r ${PT_BUILD_DIR} ${f})
    list(APPEND _pt_missing ${r})
  endif()
endforeach()
if(_pt_missing)
  list(LENGTH _pt_missing n)
  list(SUBLIST _pt_missing 0 5 shown)
  list(JOIN shown ", " shown)
  if(n GREATER 5)
    string(APPEND shown ", ...")
  endif()
  message(FATAL_ERROR "cmake --install: ${PT_BUILD_DIR} lacks ${n} of the files it installs "
                      "(${shown}); nothing was copied. Build them first:\n"
                      "  cmake --build ${PT_BUILD_DIR} --target installable\n"
                      "(scripts/run and scripts/test do; so does a build of everything)")
endif()
