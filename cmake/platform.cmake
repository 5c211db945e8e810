# Platform parts the deliverables build against: JNI headers and the Android log.
#
# On Android the NDK provides both (jni.h in the sysroot, liblog as "log").
# On a Linux host they come from the JDK and from Debian's android-liblog-dev,
# whose library lives in an "android" subfolder of the multiarch library dir.

if(ANDROID)
  set(PT_LOG_LIBRARY log)
  set(PT_LOG_INCLUDE_DIRS "")
  set(PT_JNI_INCLUDE_DIRS "")
  set(PT_LOG_RUNPATH "")
else()
  # Only the headers, from the JDK whose javac compiles the classes
  # (cmake/java.cmake): the libraries never link the JVM, the JVM loads them.
  find_path(PT_JNI_INCLUDE jni.h PATHS ${PT_JDK_HOME}/include NO_DEFAULT_PATH REQUIRED)
  find_path(PT_JNI_MD_INCLUDE jni_md.h PATHS ${PT_JDK_HOME}/include/linux NO_DEFAULT_PATH
            REQUIRED)
  set(PT_JNI_INCLUDE_DIRS ${PT_JNI_INCLUDE} ${PT_JNI_MD_INCLUDE})
  set(_pt_arch_lib "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android")
  find_library(PT_LOG_LIBRARY NAMES log PATHS ${_pt_arch_lib} NO_DEFAULT_PATH)
  if(NOT PT_LOG_LIBRARY)
    message(FATAL_ERROR "Android liblog not found in ${_pt_arch_lib}: run scripts/bootstrap")
  endif()
  find_path(PT_LOG_INCLUDE_DIR android/log.h PATHS /usr/include/android NO_DEFAULT_PATH)
  set(PT_LOG_INCLUDE_DIRS ${PT_LOG_INCLUDE_DIR})
  # Debian's liblog is not on the loader's default path.
  set(PT_LOG_RUNPATH ${_pt_arch_lib})
endif()

# Fields left out of a designated initialiser are zero by the language; call
# sites of the reply wait name only the options they use (GCC 12 warns).
# The same warnings on everything built here (deliverables, link core, the
# emulator and ptsim, the suites, fuzz targets and benchmarks), as errors:
# a warning is fixed when it appears, not left for the next reader.
# -DPT_WERROR=OFF keeps them warnings (a newer compiler than CI's, say).
option(PT_WERROR "Treat compiler warnings as errors" ON)
set(PT_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow
                -Wno-missing-field-initializers)
if(PT_WERROR)
  list(APPEND PT_WARNINGS -Werror)
endif()
