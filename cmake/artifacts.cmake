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

# The date of every jar entry (cmake/source_date.cmake), looked at on every
# build, rewritten only when it changes.
set(PT_SOURCE_DATE ${CMAKE_BINARY_DIR}/source-date.txt)
add_custom_target(pt_source_date
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${PT_SOURCE_DATE}
          -P ${CMAKE_SOURCE_DIR}/cmake/source_date.cmake
  BYPRODUCTS ${PT_SOURCE_DATE}
  COMMENT "the jars' date: SOURCE_DATE_EPOCH, the commit's, or a fixed one"
  VERBATIM)

# What the POMs say of the kit besides its coordinates. The project's page
# and its source repository come from the git remote "origin" unless given;
# a release build must have them.
set(PT_LICENSE "Proprietary" CACHE STRING "The licence the POMs name")
set(PT_LICENSE_URL "" CACHE STRING "Where the licence's text is (POMs; optional)")
set(_pt_origin "")
find_program(PT_GIT git)
if(PT_GIT AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${PT_GIT} -C ${CMAKE_SOURCE_DIR} config --get remote.origin.url
                  OUTPUT_VARIABLE _pt_origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(PT_URL "${_pt_origin}" CACHE STRING "The kit's page (POMs: url)")
set(PT_SCM_URL "${_pt_origin}" CACHE STRING "The kit's source repository (POMs: scm)")
if(PT_RELEASE AND (PT_URL STREQUAL "" OR PT_SCM_URL STREQUAL ""))
  message(FATAL_ERROR "a release build's POMs name the kit's page and repository: "
                      "-DPT_URL=... -DPT_SCM_URL=... (or a git remote \"origin\")")
endif()
set(PT_POM_EXTRA "")
if(PT_URL)
  string(APPEND PT_POM_EXTRA "  <url>${PT_URL}</url>\n")
endif()
string(APPEND PT_POM_EXTRA "  <licenses>\n    <license>\n      <name>${PT_LICENSE}</name>\n")
if(PT_LICENSE_URL)
  string(APPEND PT_POM_EXTRA "      <url>${PT_LICENSE_URL}</url>\n")
endif()
string(APPEND PT_POM_EXTRA "    </license>\n  </licenses>\n")
if(PT_SCM_URL)
  string(APPEND PT_POM_EXTRA "  <scm>\n    <url>${PT_SCM_URL}</url>\n"
                             "    <connection>scm:git:${PT_SCM_URL}</connection>\n  </scm>\n")
endif()

# Before `cmake --install` copies anything it checks that everything it would
# copy is built (the list: pt_installs), and else says what to build. This is
# the first install rule.
set(PT_INSTALL_LIST ${CMAKE_BINARY_DIR}/install-files.txt)
if(NOT PT_FUZZ)
  install(CODE "set(PT_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
if(NOT DEFINED PT_INSTALL_LIST)
  set(PT_INSTALL_LIST \"${PT_INSTALL_LIST}\")
endif()
include(\"${CMAKE_SOURCE_DIR}/cmake/install_check.cmake\")")
endif()

# pt_add_artifact(<artifactId> TITLE <text> DESCRIPTION <text> CLASSES <javac target> <classes dir>
#                 SOURCES <root> <entry>... [SOURCES ...] PACKAGES <package>...
#                 [CLASSPATH <jar>...] [DEPENDENCIES <groupId:artifactId:version>...])
#
# <artifactId>-<version>.jar (with a manifest naming title and version),
# -sources.jar (each root's entries), -javadoc.jar (doclint clean) and .pom in the artifacts
# folder, the same in the Maven repository folder, and the javadoc site in
# javadoc/<artifactId>/; built by the target <artifactId>_artifact (ALL).
function(pt_add_artifact id)
  cmake_parse_arguments(A "" "TITLE;DESCRIPTION" "CLASSES;PACKAGES;CLASSPATH;DEPENDENCIES" ${ARGN})
  # SOURCES may come more than once: each is a root followed by its entries.
  set(src_args "")
  set(sourcepath "")
  set(src_deps "")
  set(state "")
  foreach(arg ${ARGN})
    if(arg STREQUAL "SOURCES")
      set(state root)
    elseif(arg MATCHES "^(TITLE|DESCRIPTION|CLASSES|PACKAGES|CLASSPATH|DEPENDENCIES)$")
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
  list(JOIN A_CLASSPATH ":" cp)

  set(base ${PT_ARTIFACT_DIR}/${id}-${PT_VERSION})
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${id}.MANIFEST.MF)
  string(REPLACE "-" "." module ${id})
  file(WRITE ${manifest}
    "Implementation-Title: ${A_TITLE}\n"
    "Implementation-Version: ${PT_VERSION}\n"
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
  set(PT_POM_PACKAGING jar)
  set(PT_POM_TITLE ${A_TITLE})
  set(PT_POM_DESCRIPTION ${A_DESCRIPTION})
  set(PT_POM_BODY "${deps_xml}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pom.xml.in ${base}.pom @ONLY)

  set(doc ${PT_JAVADOC_SITE}/${id})
  string(REPLACE ";" "|" src_args "${src_args}")
  string(REPLACE ";" "|" packages "${A_PACKAGES}")
  add_custom_command(
    OUTPUT ${base}.jar ${base}-sources.jar ${base}-javadoc.jar
    COMMAND ${CMAKE_COMMAND} -DJAR=${PT_JAR} -DJAVADOC=${PT_JAVADOC} -DDATE_FILE=${PT_SOURCE_DATE}
            -DBASE=${base} -DMANIFEST=${manifest} -DCLASSES=${classes_dir} -DSOURCES=${src_args}
            -DSOURCEPATH=${sourcepath} -DCLASSPATH=${cp} -DPACKAGES=${packages}
            "-DTITLE=${A_TITLE} ${PT_VERSION}" -DDOC=${doc}
            -P ${CMAKE_SOURCE_DIR}/cmake/make_artifact.cmake
    COMMAND ${CMAKE_COMMAND} -DREPO=${PT_MAVEN_REPO} -DGROUP=${PT_GROUP} -DARTIFACT=${id}
            -DVERSION=${PT_VERSION} -DBASE=${base} "-DSUFFIXES=.pom|.jar|-sources.jar|-javadoc.jar"
            -DDATE_FILE=${PT_SOURCE_DATE}
            -P ${CMAKE_SOURCE_DIR}/cmake/maven_repo.cmake
    DEPENDS ${classes_target} ${classes_dir}.stamp ${manifest} ${base}.pom ${src_deps}
            ${PT_SOURCE_DATE} ${CMAKE_SOURCE_DIR}/cmake/make_artifact.cmake
            ${CMAKE_SOURCE_DIR}/cmake/maven_repo.cmake
    COMMENT "jars, javadoc and Maven repository entry: ${PT_GROUP}:${id}:${PT_VERSION}"
    VERBATIM)
  add_custom_target(${id}_artifact ALL DEPENDS ${base}.jar ${base}-sources.jar ${base}-javadoc.jar)
  add_dependencies(${id}_artifact pt_source_date)
  install(FILES ${base}.jar ${base}-sources.jar ${base}-javadoc.jar DESTINATION share/java)
  string(REPLACE "." "/" group_path ${PT_GROUP})
  # The repository entry's file names follow the build's date in a
  # development build: its folder stands for them.
  pt_installs(${id}_artifact ${base}.jar ${base}-sources.jar ${base}-javadoc.jar
              ${PT_MAVEN_REPO}/${group_path}/${id}/${PT_VERSION})
  set_property(GLOBAL APPEND PROPERTY PT_ARTIFACTS "${id}|${A_TITLE}")
endfunction()

# pt_installs(<target> <file>...): what an install rule copies, made by
# <target>: the install checks that every file is there before it copies
# anything, and the target `installable` builds them all.
function(pt_installs target)
  set_property(GLOBAL APPEND PROPERTY PT_INSTALL_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY PT_INSTALL_FILES ${ARGN})
endfunction()

# The BOM, ptkit:ptkit-bom: imported into an app's dependencyManagement, it
# sets one version for both jars; its property ptkit.version names the
# version the native libraries installed with them must have (the JUnit
# extension checks libptsim_jni.so's).
function(pt_add_bom)
  get_property(artifacts GLOBAL PROPERTY PT_ARTIFACTS)
  set(managed "")
  foreach(a ${artifacts})
    string(REPLACE "|" ";" a ${a})
    list(GET a 0 aid)
    string(APPEND managed
      "      <dependency>\n"
      "        <groupId>${PT_GROUP}</groupId>\n"
      "        <artifactId>${aid}</artifactId>\n"
      "        <version>${PT_VERSION}</version>\n"
      "      </dependency>\n")
  endforeach()
  set(id ptkit-bom)
  set(base ${PT_ARTIFACT_DIR}/${id}-${PT_VERSION})
  set(PT_POM_ARTIFACT ${id})
  set(PT_POM_PACKAGING pom)
  set(PT_POM_TITLE "ptkit: the bill of materials")
  set(PT_POM_DESCRIPTION "One version for the kit's jars (android-pt, ptsim) and, in ptkit.version, for the native libraries installed with them (lib/ptsim/libptsim_jni.so, the kit's libraries).")
  set(PT_POM_BODY "  <properties>\n    <ptkit.version>${PT_VERSION}</ptkit.version>\n  </properties>\n  <dependencyManagement>\n    <dependencies>\n${managed}    </dependencies>\n  </dependencyManagement>\n")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pom.xml.in ${base}.pom @ONLY)
  string(REPLACE "." "/" group_path ${PT_GROUP})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${id}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DREPO=${PT_MAVEN_REPO} -DGROUP=${PT_GROUP} -DARTIFACT=${id}
            -DVERSION=${PT_VERSION} -DBASE=${base} -DSUFFIXES=.pom -DDATE_FILE=${PT_SOURCE_DATE}
            -P ${CMAKE_SOURCE_DIR}/cmake/maven_repo.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${base}.pom ${PT_SOURCE_DATE} ${CMAKE_SOURCE_DIR}/cmake/maven_repo.cmake
    COMMENT "Maven repository entry: ${PT_GROUP}:${id}:${PT_VERSION}"
    VERBATIM)
  add_custom_target(${id} ALL DEPENDS ${stamp})
  add_dependencies(${id} pt_source_date)
  pt_installs(${id} ${base}.pom ${PT_MAVEN_REPO}/${group_path}/${id}/${PT_VERSION})
endfunction()

function(pt_finish_artifacts)
  get_property(artifacts GLOBAL PROPERTY PT_ARTIFACTS)
  set(items "")
  foreach(a ${artifacts})
    string(REPLACE "|" ";" a ${a})
    list(GET a 0 id)
    list(GET a 1 title)
    string(APPEND items
      "<li><a href=\"${id}/index.html\">${title}</a> (<code>${PT_GROUP}:${id}:${PT_VERSION}</code>)</li>\n")
  endforeach()
  file(WRITE ${PT_JAVADOC_SITE}/index.html
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>${PROJECT_NAME} ${PT_VERSION}: javadoc</title></head>\n<body>\n"
    "<h1>${PROJECT_NAME} ${PT_VERSION}</h1>\n<ul>\n${items}</ul>\n</body></html>\n")
  pt_add_bom()
  install(DIRECTORY ${PT_MAVEN_REPO}/ DESTINATION share/ptkit/maven)
  install(DIRECTORY ${PT_JAVADOC_SITE}/ DESTINATION share/doc/ptkit/javadoc)
  if(TARGET ptsim AND NOT CMAKE_CROSSCOMPILING)
    install(TARGETS ptsim RUNTIME DESTINATION bin)
    install(TARGETS ptsim_jni ptsim_devices LIBRARY DESTINATION lib/ptsim)
    foreach(t ptsim ptsim_jni ptsim_devices)
      pt_installs(${t} $<TARGET_FILE:${t}>)
    endforeach()
  endif()
  get_property(targets GLOBAL PROPERTY PT_INSTALL_TARGETS)
  get_property(files GLOBAL PROPERTY PT_INSTALL_FILES)
  list(REMOVE_DUPLICATES targets)
  add_custom_target(installable)
  add_dependencies(installable ${targets})
  list(JOIN files "\n" files)
  file(GENERATE OUTPUT ${PT_INSTALL_LIST} CONTENT "${files}\n")
endfunction()
