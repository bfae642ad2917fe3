# Makes a reader of the trace from its source: cmake -DSCRIPT=... -DOUTPUT=...
# -DVOCABULARY=... -DVERSION=... [-DPAGE=...] -P make_tool.cmake. The page
# goes into a raw triple-quoted Python string, and so does the vocabulary
# (into the page too, which holds @QOR_TRACE_VOCABULARY@ itself): neither
# may hold three single quotes.
file(READ ${SCRIPT} script)
file(READ ${VOCABULARY} vocabulary)
string(STRIP "${vocabulary}" vocabulary)
if(DEFINED PAGE)
  file(READ ${PAGE} page)
  string(FIND "${page}" "'''" quotes)
  if(NOT quotes EQUAL -1)
    message(FATAL_ERROR "${PAGE} holds ''' and cannot go into the script")
  endif()
  string(REPLACE "@QOR_TRACE_PAGE@" "${page}" script "${script}")
endif()
string(FIND "${vocabulary}" "'''" quotes)
if(NOT quotes EQUAL -1)
  message(FATAL_ERROR "${VOCABULARY} holds ''' and cannot go into the script")
endif()
string(REPLACE "@QOR_VERSION@" "${VERSION}" script "${script}")
string(REPLACE "@QOR_TRACE_VOCABULARY@" "${vocabulary}" script "${script}")
file(WRITE ${OUTPUT}.new "${script}")
file(CHMOD ${OUTPUT}.new PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUTPUT}.new ${OUTPUT})
