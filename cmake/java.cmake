# The JDK and the Java classes of the kit.
#
# The android.pt classes are compiled with javac -h, so that every front end
# includes the JNI header generated from its class and the compiler checks each
# native signature against the Java declaration.

# The JDK runs on the build machine whatever the target, so its tools are
# looked for there even when a toolchain confines searches to the target's
# sysroot; java and javadoc come from the JDK whose javac is used, else from
# the PATH.
set(_pt_find_mode "${CMAKE_FIND_ROOT_PATH_MODE_PROGRAM}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_package(Java 11 REQUIRED COMPONENTS Development)
get_filename_component(_pt_java_bin "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(_pt_java_bin "${_pt_java_bin}" DIRECTORY)
foreach(tool java javadoc jar)
  string(TOUPPER ${tool} _pt_var)
  find_program(PT_${_pt_var} ${tool} HINTS ${_pt_java_bin} NO_DEFAULT_PATH)
  if(NOT PT_${_pt_var})
    find_program(PT_${_pt_var} ${tool})
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM "${_pt_find_mode}")
get_filename_component(PT_JDK_HOME "${_pt_java_bin}" DIRECTORY)

# JUnit 5 (Debian's junit5): the console launcher runs the suites, and its
# API is what the emulator's JUnit extension is compiled against; the POMs
# name the version Debian ships.
set(PT_JUNIT_JAR /usr/share/java/junit-platform-console-standalone.jar)
set(PT_JUNIT_VERSION 5.9.2)

# pt_add_java_classes(<target> OUTPUT <classes dir> SOURCES <.java>...
#                     [CLASSPATH <dir or jar>...] [DEPENDS <file or target>...]
#                     [JNI_HEADERS <dir> <header>...])
#
# javac --release 11 of SOURCES into OUTPUT (emptied first, so that a class
# whose source is gone does not linger), built by <target> (part of ALL);
# OUTPUT.stamp marks it done.
# With JNI_HEADERS the native headers go into the dir; the headers named after
# it are what the build waits for.
function(pt_add_java_classes target)
  cmake_parse_arguments(J "" "OUTPUT" "SOURCES;CLASSPATH;DEPENDS;JNI_HEADERS" ${ARGN})
  set(stamp ${J_OUTPUT}.stamp)
  set(cp "")
  if(J_CLASSPATH)
    list(JOIN J_CLASSPATH ":" cp)
    set(cp -cp ${cp})
  endif()
  set(headers "")
  set(h "")
  if(J_JNI_HEADERS)
    list(POP_FRONT J_JNI_HEADERS header_dir)
    set(headers ${J_JNI_HEADERS})
    set(h -h ${header_dir})
  endif()
  add_custom_command(
    OUTPUT ${stamp} ${headers}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${J_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${J_OUTPUT} ${header_dir}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 11 ${h} -d ${J_OUTPUT} ${cp} ${J_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${J_SOURCES} ${J_DEPENDS}
    COMMENT "javac: ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp} ${headers})
endfunction()

file(GLOB PT_JAVA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/java/android/pt/*.java)
set(PT_JNI_HEADER_DIR ${CMAKE_BINARY_DIR}/jni)
set(PT_JAVA_CLASSES ${CMAKE_BINARY_DIR}/classes)

set(_pt_headers "")
foreach(src ${PT_JAVA_SOURCES})
  get_filename_component(cls ${src} NAME_WE)
  if(cls STREQUAL "package-info")  # the package's overview: no class, no header
    continue()
  endif()
  list(APPEND _pt_headers ${PT_JNI_HEADER_DIR}/android_pt_${cls}.h)
endforeach()
pt_add_java_classes(pt_jni_headers OUTPUT ${PT_JAVA_CLASSES} SOURCES ${PT_JAVA_SOURCES}
                    JNI_HEADERS ${PT_JNI_HEADER_DIR} ${_pt_headers})
