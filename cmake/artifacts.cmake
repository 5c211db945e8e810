# What app teams take into their own build: each Java artifact as a jar with
# its sources and javadoc jars and a POM, all of one version (the project's),
# gathered in a file-based Maven repository folder; the javadoc as a site in
# the build; and what `cmake --install` lays out:
#
#   lib/<build>/        the deliverables of this build: an Android ABI
#                       (armeabi-v7a, x86) for an NDK build, else the glibc
#                       target's multiarch name (x86_64-linux-gnu,
#                       arm-linux-gnueabihf, i386-linux-gnu), "-asan" added
#                       for a sanitizer build
#   bin/ptsim, lib/ptsim/libptsim_jni.so, lib/ptsim/libptsim_devices.so
#                       the emulator, its JNI library and the device shim
#                       (builds for the build machine only)
#   share/java/         the jars
#   share/ptkit/maven/  the Maven repository folder (groupId ptkit)
#   share/doc/ptkit/javadoc/  the javadoc site

set(PT_GROUP ptkit)
set(PT_ARTIFACT_DIR ${CMAKE_BINARY_DIR}/artifacts)
set(PT_MAVEN_REPO ${CMAKE_BINARY_DIR}/maven-repo)
set(PT_JAVADOC_SITE ${CMAKE_BINARY_DIR}/javadoc)

if(ANDROID)
  set(PT_LIB_BUILD ${ANDROID_ABI})
elseif(CMAKE_LIBRARY_ARCHITECTURE)
  set(PT_LIB_BUILD ${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(PT_LIB_BUILD ${CMAKE_SYSTEM_PROCESSOR}-linux)
endif()
if(PT_SANITIZE)
  string(APPEND PT_LIB_BUILD -asan)
elseif(PT_FUZZ)
  string(APPEND PT_LIB_BUILD -fuzz)
endif()

# pt_add_artifact(<artifactId> TITLE <text> CLASSES <javac target> <classes dir>
#                 SOURCES <root> <entry>... [SOURCES ...] PACKAGES <package>...
#                 [CLASSPATH <jar>...] [DEPENDENCIES <groupId:artifactId:version>...])
#
# <artifactId>-<version>.jar (with a manifest naming title and version),
# -sources.jar (each root's entries), -javadoc.jar and .pom in the artifacts
# folder, the same in the Maven repository folder, and the javadoc site in
# javadoc/<artifactId>/; built by the target <artifactId>_artifact (ALL).
function(pt_add_artifact id)
  cmake_parse_arguments(A "" "TITLE" "CLASSES;PACKAGES;CLASSPATH;DEPENDENCIES" ${ARGN})
  # SOURCES may come more than once: each is a root followed by its entries.
  set(src_args "")
  set(sourcepath "")
  set(src_deps "")
  set(state "")
  foreach(arg ${ARGN})
    if(arg STREQUAL "SOURCES")
      set(state root)
    elseif(arg MATCHES "^(TITLE|CLASSES|PACKAGES|CLASSPATH|DEPENDENCIES)$")
      set(state "")
    elseif(state STREQUAL "root")
      list(APPEND src_args -C ${arg})
      list(APPEND sourcepath ${arg})
      set(root ${arg})
      set(state entry)
    elseif(state STREQUAL "entry")
      list(APPEND src_args ${arg})
      if(IS_DIRECTORY ${root}/${arg})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/${arg}/*.java)
        list(APPEND src_deps ${found})
      else()
        list(APPEND src_deps ${root}/${arg})
      endif()
    endif()
  endforeach()
  list(GET A_CLASSES 0 classes_target)
  list(GET A_CLASSES 1 classes_dir)
  list(JOIN sourcepath ":" sourcepath)
  set(cp "")
  if(A_CLASSPATH)
    list(JOIN A_CLASSPATH ":" cp)
    set(cp -classpath ${cp})
  endif()

  set(base ${PT_ARTIFACT_DIR}/${id}-${PROJECT_VERSION})
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${id}.MANIFEST.MF)
  string(REPLACE "-" "." module ${id})
  file(WRITE ${manifest}
    "Implementation-Title: ${A_TITLE}\n"
    "Implementation-Version: ${PROJECT_VERSION}\n"
    "Implementation-Vendor-Id: ${PT_GROUP}\n"
    "Automatic-Module-Name: ${module}\n")

  set(deps_xml "")
  foreach(dep ${A_DEPENDENCIES})
    string(REPLACE ":" ";" gav ${dep})
    list(GET gav 0 g)
    list(GET gav 1 a)
    list(GET gav 2 v)
    string(APPEND deps_xml
      "    <dependency>\n"
      "      <groupId>${g}</groupId>\n"
      "      <artifactId>${a}</artifactId>\n"
      "      <version>${v}</version>\n"
      "    </dependency>\n")
  endforeach()
  if(deps_xml)
    set(deps_xml "  <dependencies>\n${deps_xml}  </dependencies>\n")
  endif()
  set(PT_POM_ARTIFACT ${id})
  set(PT_POM_TITLE ${A_TITLE})
  set(PT_POM_DEPENDENCIES "${deps_xml}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pom.xml.in ${base}.pom @ONLY)

  set(doc ${PT_JAVADOC_SITE}/${id})
  add_custom_command(
    OUTPUT ${base}.jar ${base}-sources.jar ${base}-javadoc.jar
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PT_ARTIFACT_DIR}
    COMMAND ${PT_JAR} --create --file ${base}.jar --manifest ${manifest} -C ${classes_dir} .
    COMMAND ${PT_JAR} --create --file ${base}-sources.jar ${src_args}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${doc}
    COMMAND ${PT_JAVADOC} -quiet -Xdoclint:none -notimestamp -d ${doc} -sourcepath ${sourcepath}
            ${cp} -windowtitle "${A_TITLE} ${PROJECT_VERSION}"
            -doctitle "${A_TITLE} ${PROJECT_VERSION}" ${A_PACKAGES}
    COMMAND ${PT_JAR} --create --file ${base}-javadoc.jar -C ${doc} .
    COMMAND ${CMAKE_COMMAND} -DREPO=${PT_MAVEN_REPO} -DGROUP=${PT_GROUP} -DARTIFACT=${id}
            -DVERSION=${PROJECT_VERSION} -DBASE=${base} -P ${CMAKE_SOURCE_DIR}/cmake/maven_repo.cmake
    DEPENDS ${classes_target} ${classes_dir}.stamp ${manifest} ${base}.pom ${src_deps}
            ${CMAKE_SOURCE_DIR}/cmake/maven_repo.cmake
    COMMENT "jars, javadoc and Maven repository entry: ${PT_GROUP}:${id}:${PROJECT_VERSION}"
    VERBATIM)
  add_custom_target(${id}_artifact ALL DEPENDS ${base}.jar ${base}-sources.jar ${base}-javadoc.jar)
  install(FILES ${base}.jar ${base}-sources.jar ${base}-javadoc.jar DESTINATION share/java)
  set_property(GLOBAL APPEND PROPERTY PT_ARTIFACTS "${id}|${A_TITLE}")
endfunction()

# The javadoc site's front page, linking every artifact's pages; then what
# gets installed. Called at the end of the top-level file, once every
# artifact is known.
function(pt_finish_artifacts)
  get_property(artifacts GLOBAL PROPERTY PT_ARTIFACTS)
  set(items "")
  foreach(a ${artifacts})
    string(REPLACE "|" ";" a ${a})
    list(GET a 0 id)
    list(GET a 1 title)
    string(APPEND items
      "<li><a href=\"${id}/index.html\">${title}</a> (<code>${PT_GROUP}:${id}:${PROJECT_VERSION}</code>)</li>\n")
  endforeach()
  file(WRITE ${PT_JAVADOC_SITE}/index.html
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>${PROJECT_NAME} ${PROJECT_VERSION}: javadoc</title></head>\n<body>\n"
    "<h1>${PROJECT_NAME} ${PROJECT_VERSION}</h1>\n<ul>\n${items}</ul>\n</body></html>\n")
  install(DIRECTORY ${PT_MAVEN_REPO}/ DESTINATION share/ptkit/maven)
  install(DIRECTORY ${PT_JAVADOC_SITE}/ DESTINATION share/doc/ptkit/javadoc)
  if(TARGET ptsim AND NOT CMAKE_CROSSCOMPILING)
    install(TARGETS ptsim RUNTIME DESTINATION bin)
    install(TARGETS ptsim_jni ptsim_devices LIBRARY DESTINATION lib/ptsim)
  endif()
endfunction()
