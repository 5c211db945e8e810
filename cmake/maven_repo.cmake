# cmake -DREPO=<dir> -DGROUP=<groupId> -DARTIFACT=<id> -DVERSION=<v> -DBASE=<path>
#       -DSUFFIXES=<.pom|.jar|...> -P maven_repo.cmake
#
# Puts BASE.pom, BASE.jar, ... (each suffix) into the file-based Maven
# repository REPO at GROUP/ARTIFACT/VERSION, each with the .sha1 and .md5
# files that Maven checks.
string(REPLACE "." "/" group_path ${GROUP})
set(dir ${REPO}/${group_path}/${ARTIFACT}/${VERSION})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
string(REPLACE "|" ";" SUFFIXES "${SUFFIXES}")
foreach(suffix ${SUFFIXES})
  set(name ${ARTIFACT}-${VERSION}${suffix})
  file(COPY_FILE ${BASE}${suffix} ${dir}/${name})
  foreach(sum SHA1 MD5)
    string(TOLOWER ${sum} ext)
    file(${sum} ${dir}/${name} hash)
    file(WRITE ${dir}/${name}.${ext} ${hash})
  endforeach()
endforeach()
