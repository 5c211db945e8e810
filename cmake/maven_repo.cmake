# cmake -DREPO=<dir> -DGROUP=<groupId> -DARTIFACT=<id> -DVERSION=<v> -DBASE=<path>
#       -DSUFFIXES=<.pom|.jar|...> -DDATE_FILE=<file> -P maven_repo.cmake
#
# Puts BASE.pom, BASE.jar, ... (each suffix) into the file-based Maven
# repository REPO at GROUP/ARTIFACT/VERSION, each with the .sha1 and .md5
# files that Maven checks. A development version (-SNAPSHOT) goes in as
# Maven deploys one: each file named after the sources' date (DATE_FILE,
# source_date.cmake) instead of SNAPSHOT, and a maven-metadata.xml naming
# them, so that Maven takes the files of a newer build in place of those it
# keeps in a local repository.
string(REPLACE "." "/" group_path ${GROUP})
string(REPLACE "|" ";" SUFFIXES "${SUFFIXES}")
set(dir ${REPO}/${group_path}/${ARTIFACT}/${VERSION})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})

function(put name from)
  file(COPY_FILE ${from} ${dir}/${name})
  foreach(sum SHA1 MD5)
    string(TOLOWER ${sum} ext)
    file(${sum} ${dir}/${name} hash)
    file(WRITE ${dir}/${name}.${ext} ${hash})
  endforeach()
endfunction()

if(NOT VERSION MATCHES "-SNAPSHOT$")
  foreach(suffix ${SUFFIXES})
    put(${ARTIFACT}-${VERSION}${suffix} ${BASE}${suffix})
  endforeach()
  return()
endif()

file(READ ${DATE_FILE} date)  # 2027-01-02T05:15:36Z
string(REGEX REPLACE "^([0-9]+)-([0-9]+)-([0-9]+)T([0-9]+):([0-9]+):([0-9]+)Z.*" "\\1\\2\\3.\\4\\5\\6"
       stamp "${date}")
string(REPLACE "." "" updated ${stamp})
string(REGEX REPLACE "-SNAPSHOT$" "" release ${VERSION})
set(value ${release}-${stamp}-1)
set(versions "")
foreach(suffix ${SUFFIXES})
  put(${ARTIFACT}-${value}${suffix} ${BASE}${suffix})
  # .pom, .jar, -sources.jar: the classifier and the extension
  string(REGEX MATCH "^(-([a-z]+))?\\.([a-z]+)$" m ${suffix})
  set(classifier "")
  if(CMAKE_MATCH_2)
    set(classifier "\n        <classifier>${CMAKE_MATCH_2}</classifier>")
  endif()
  string(APPEND versions
    "      <snapshotVersion>${classifier}\n"
    "        <extension>${CMAKE_MATCH_3}</extension>\n"
    "        <value>${value}</value>\n"
    "        <updated>${updated}</updated>\n"
    "      </snapshotVersion>\n")
endforeach()
file(WRITE ${dir}/metadata.tmp
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  "<metadata modelVersion=\"1.1.0\">\n"
  "  <groupId>${GROUP}</groupId>\n"
  "  <artifactId>${ARTIFACT}</artifactId>\n"
  "  <version>${VERSION}</version>\n"
  "  <versioning>\n"
  "    <snapshot>\n"
  "      <timestamp>${stamp}</timestamp>\n"
  "      <buildNumber>1</buildNumber>\n"
  "    </snapshot>\n"
  "    <lastUpdated>${updated}</lastUpdated>\n"
  "    <snapshotVersions>\n${versions}    </snapshotVersions>\n"
  "  </versioning>\n"
  "</metadata>\n")
put(maven-metadata.xml ${dir}/metadata.tmp)
file(REMOVE ${dir}/metadata.tmp)
