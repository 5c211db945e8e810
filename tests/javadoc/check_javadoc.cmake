# cmake -DJAVADOC=... -DSOURCES=DIR -DOUT=DIR -P check_javadoc.cmake
# Runs javadoc -Xdoclint:all over every .java file in SOURCES and fails on any
# warning or error, printing what javadoc said.
file(GLOB classes ${SOURCES}/*.java)
if(NOT classes)
  message(FATAL_ERROR "no Java classes in ${SOURCES}")
endif()
file(REMOVE_RECURSE ${OUT})
execute_process(
  COMMAND ${JAVADOC} -quiet -Xdoclint:all -Xmaxwarns 10000 -Xmaxerrs 10000
          -encoding UTF-8 -d ${OUT} ${classes}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(REGEX MATCHALL "[^\n]*: (warning|error)[^\n]*" findings "${out}${err}")
list(LENGTH classes n)
if(NOT rc EQUAL 0 OR findings)
  message(FATAL_ERROR "javadoc over ${n} classes (exit ${rc}):\n${out}${err}")
endif()
message(STATUS "javadoc: ${n} classes, no warnings")
