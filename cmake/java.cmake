# The Java classes of the kit: compiled with javac -h, so that every front end
# includes the JNI header generated from its class and the compiler checks each
# native signature against the Java declaration.

# javac runs on the build machine whatever the target, so it is looked for
# there even when a toolchain confines searches to the target's sysroot.
set(_pt_find_mode "${CMAKE_FIND_ROOT_PATH_MODE_PROGRAM}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_package(Java 11 REQUIRED COMPONENTS Development)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM "${_pt_find_mode}")

file(GLOB PT_JAVA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/java/android/pt/*.java)
set(PT_JNI_HEADER_DIR ${CMAKE_BINARY_DIR}/jni)
set(PT_JAVA_CLASSES ${CMAKE_BINARY_DIR}/classes)

set(_pt_headers "")
foreach(src ${PT_JAVA_SOURCES})
  get_filename_component(cls ${src} NAME_WE)
  list(APPEND _pt_headers ${PT_JNI_HEADER_DIR}/android_pt_${cls}.h)
endforeach()

add_custom_command(
  OUTPUT ${_pt_headers}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PT_JNI_HEADER_DIR} ${PT_JAVA_CLASSES}
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 11 -h ${PT_JNI_HEADER_DIR} -d ${PT_JAVA_CLASSES}
          ${PT_JAVA_SOURCES}
  DEPENDS ${PT_JAVA_SOURCES}
  COMMENT "javac -h: JNI headers of android.pt"
  VERBATIM)
add_custom_target(pt_jni_headers ALL DEPENDS ${_pt_headers})
