# pt_add_deliverable(NAME <output name> CLASS <Java class>
#                    SOURCES <front end sources> LAYERS <link core layers>
#                    VARIANT <link core variant> [DEFINES <extra definitions>])
#
# One shared library per Java class of android.pt. Each carries its own copy
# of the link core layers it names (compiled into it, with the variant's
# switches), exports every function and global with C linkage and depends at
# run time on the C library and liblog only.

# Link core variants: the few per-library differences of the serial and
# packet layers, as compile-time switches of the one copy.
set(PT_VARIANT_default "")
set(PT_VARIANT_printer ATC_QUIET_OPEN_FAILURE PACKET_FLAG_RESULT)
set(PT_VARIANT_datapipe ATC_QUIET_OPEN_FAILURE ATC_LOG_OPEN_FD)
set(PT_VARIANT_scanner PACKET_LOG_SENT)

set(PT_LINKCORE_DIR ${CMAKE_SOURCE_DIR}/linkcore)

function(pt_add_deliverable)
  cmake_parse_arguments(D "" "NAME;CLASS;VARIANT" "SOURCES;LAYERS;DEFINES" ${ARGN})
  if(NOT DEFINED PT_VARIANT_${D_VARIANT})
    message(FATAL_ERROR "${D_NAME}: unknown link core variant '${D_VARIANT}'")
  endif()
  set(layer_sources "")
  foreach(layer ${D_LAYERS})
    list(APPEND layer_sources ${PT_LINKCORE_DIR}/${layer}.cpp)
  endforeach()
  list(TRANSFORM D_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

  add_library(${D_NAME} SHARED ${D_SOURCES} ${layer_sources})
  set_target_properties(${D_NAME} PROPERTIES OUTPUT_NAME ${D_NAME} PREFIX lib)
  target_compile_definitions(${D_NAME} PRIVATE PT_CLASS=${D_CLASS} ${PT_VARIANT_${D_VARIANT}}
                                               ${D_DEFINES})
  # The source root first: atc.h and packet.h exist in linkcore/ and in
  # display/, and every include names its folder.
  target_include_directories(${D_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${PT_LINKCORE_DIR}
                                               ${PT_JNI_HEADER_DIR} ${PT_JNI_INCLUDE_DIRS}
                                               ${PT_LOG_INCLUDE_DIRS})
  # No exceptions, no RTTI: the C++ runtime is not needed at run time.
  target_compile_options(${D_NAME} PRIVATE ${PT_WARNINGS} -fno-exceptions -fno-rtti)
  target_link_libraries(${D_NAME} PRIVATE ${PT_LOG_LIBRARY})
  # Every symbol resolved at link time; a run-time dependency only on what is
  # actually used (the math library drops out where nothing calls it).
  if(PT_FUZZ)
    # Coverage and the sanitizers for the front-end fuzz target, whose
    # executable carries their runtime: the library leaves it unresolved.
    target_compile_options(${D_NAME} PRIVATE ${PT_FUZZ_LIB_FLAGS})
    target_link_options(${D_NAME} PRIVATE -Wl,--as-needed)
  else()
    target_link_options(${D_NAME} PRIVATE -Wl,--no-undefined -Wl,--as-needed)
  endif()
  if(NOT ANDROID)
    # GCC's C++ runtime and support library go in statically (on ARM the
    # unwinder would otherwise bring libgcc_s). The NDK's default STL,
    # c++_static, already does this for its own runtime.
    target_link_options(${D_NAME} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(PT_LOG_RUNPATH)
    set_target_properties(${D_NAME} PROPERTIES INSTALL_RPATH ${PT_LOG_RUNPATH}
                                               BUILD_WITH_INSTALL_RPATH ON)
  endif()
  add_dependencies(${D_NAME} pt_jni_headers)
  install(TARGETS ${D_NAME} LIBRARY DESTINATION lib/${PT_LIB_BUILD})
  pt_installs(${D_NAME} $<TARGET_FILE:${D_NAME}>)

  set_property(GLOBAL APPEND PROPERTY PT_DELIVERABLES ${D_NAME})
  set_property(GLOBAL PROPERTY PT_CLASS_OF_${D_NAME} ${D_CLASS})
endfunction()
