# Run by `cmake --install`: writes the launcher entry with Exec naming the installed
# program, quoted as the entry format asks (a prefix may hold spaces or reserved
# characters), and installs it.
set(path "${CMAKE_INSTALL_PREFIX}/${WENMAR_BINDIR}/wenmar")
# Inside a quoted argument \ " ` $ take a backslash; the value's own escaping then
# doubles every backslash; % stands for itself as %%.
set(q "")
string(LENGTH "${path}" n)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  string(SUBSTRING "${path}" ${i} 1 c)
  if(c STREQUAL "\\")
    string(APPEND q "\\\\\\\\")
  elseif(c STREQUAL "\"" OR c STREQUAL "`" OR c STREQUAL "$")
    string(APPEND q "\\\\${c}")
  elseif(c STREQUAL "%")
    string(APPEND q "%%")
  else()
    string(APPEND q "${c}")
  endif()
endforeach()
set(WENMAR_EXEC "\"${q}\"")
configure_file("${WENMAR_DESKTOP_IN}" "${WENMAR_DESKTOP_OUT}" @ONLY)
file(INSTALL "${WENMAR_DESKTOP_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${WENMAR_DATADIR}/applications")
