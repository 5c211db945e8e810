# cmake -DREPO=<dir> -DGROUP=<groupId> -DARTIFACT=<id> -DVERSION=<v> -DBASE=<path> -P maven_repo.cmake
#
# Puts BASE.pom, BASE.jar, BASE-sources.jar and BASE-javadoc.jar into the
# file-based Maven repository REPO at GROUP/ARTIFACT/VERSION, each with the
# .sha1 and .md5 files that Maven checks.
string(REPLACE "." "/" group_path ${GROUP})
set(dir ${REPO}/${group_path}/${ARTIFACT}/${VERSION})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
foreach(suffix .pom .jar -sources.jar -javadoc.jar)
  set(name ${ARTIFACT}-${VERSION}${suffix})
  file(COPY_FILE ${BASE}${suffix} ${dir}/${name})
  foreach(sum SHA1 MD5)
    string(TOLOWER ${sum} ext)
    file(${sum} ${dir}/${name} hash)
    file(WRITE ${dir}/${name}.${ext} ${hash})
  endforeach()
endforeach()
