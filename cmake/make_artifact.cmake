# cmake -DJAR=<jar> -DJAVADOC=<javadoc> -DDATE_FILE=<file> -DBASE=<path> -DMANIFEST=<file>
#       -DCLASSES=<dir> -DSOURCES=<-C|root|entry|...> -DSOURCEPATH=<a:b> -DCLASSPATH=<a:b>
#       -DPACKAGES=<p|q> -DTITLE=<text> -DDOC=<dir> -P make_artifact.cmake
#
# BASE.jar (the classes, with MANIFEST), BASE-sources.jar (each -C root and
# its entries) and BASE-javadoc.jar (the javadoc of PACKAGES, also left in
# DOC as a site), every entry dated as DATE_FILE says (source_date.cmake), so
# that the same sources give the same bytes. The javadoc is checked by
# doclint, all groups, and any warning fails the build.
file(READ ${DATE_FILE} date)
string(STRIP "${date}" date)
string(REPLACE "|" ";" SOURCES "${SOURCES}")
string(REPLACE "|" ";" PACKAGES "${PACKAGES}")
set(ENV{TZ} UTC)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(GET ARGN 0 tool)
    get_filename_component(tool ${tool} NAME)
    message(FATAL_ERROR "${tool} failed (${rc}) for ${BASE}")
  endif()
endfunction()

get_filename_component(dir ${BASE} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(REMOVE ${BASE}.jar ${BASE}-sources.jar ${BASE}-javadoc.jar)
run(${JAR} --create --date=${date} --file ${BASE}.jar --manifest ${MANIFEST} -C ${CLASSES} .)
run(${JAR} --create --date=${date} --file ${BASE}-sources.jar ${SOURCES})

file(REMOVE_RECURSE ${DOC})
set(cp "")
if(CLASSPATH)
  set(cp -classpath ${CLASSPATH})
endif()
run(${JAVADOC} -quiet -Xdoclint:all -Werror -notimestamp -encoding UTF-8 -d ${DOC}
    -sourcepath ${SOURCEPATH} ${cp} -windowtitle ${TITLE} -doctitle ${TITLE} ${PACKAGES})
run(${JAR} --create --date=${date} --file ${BASE}-javadoc.jar -C ${DOC} .)
