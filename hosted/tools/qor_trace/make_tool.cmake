# Puts the page and the version into the script: cmake -DSCRIPT=... -DPAGE=...
# -DVERSION=... -DOUTPUT=... -P make_tool.cmake. The page goes into a raw
# triple-quoted Python string, so it must hold no three single quotes.
file(READ ${SCRIPT} script)
file(READ ${PAGE} page)
string(FIND "${page}" "'''" quotes)
if(NOT quotes EQUAL -1)
  message(FATAL_ERROR "${PAGE} holds ''' and cannot go into the script")
endif()
string(REPLACE "@QOR_VERSION@" "${VERSION}" script "${script}")
string(REPLACE "@QOR_TRACE_PAGE@" "${page}" script "${script}")
file(WRITE ${OUTPUT}.new "${script}")
file(CHMOD ${OUTPUT}.new PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUTPUT}.new ${OUTPUT})
