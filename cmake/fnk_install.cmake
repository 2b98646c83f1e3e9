# Install rules: each library and program joins with one line.
#   fnk_install_library(TARGET HEADER "description")  the shared library with
#       its SONAME, its header and a pkg-config file <lower-case target>.pc
#   fnk_install_program(TARGET)  a program; it finds the libraries beside it
#       (../lib) through its RUNPATH
#   fnk_install_header(FILE)  a header of its own, for programs outside the system
# The documentation goes to share/doc/fnk/ laid out as in the source tree,
# so that the pages' links between each other hold.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/result-files.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
foreach(component Transport FNKTOOLS FNK_SA fnksrv FNKRI)
  install(FILES ${PROJECT_SOURCE_DIR}/${component}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/${component})
endforeach()

set(FNK_VERSION 1.0.0)
set(FNK_SOVERSION 1)
set(FNK_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/library.pc.in)

function(fnk_install_library target header description)
  set_target_properties(${target} PROPERTIES VERSION ${FNK_VERSION} SOVERSION ${FNK_SOVERSION})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The .pc file finds the prefix from its own place, so a staged or moved
  # install works too.
  file(RELATIVE_PATH PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  set(PC_NAME ${target})
  set(PC_DESCRIPTION "${description}")
  string(TOLOWER ${target} pc_file)
  configure_file(${FNK_PC_TEMPLATE} ${CMAKE_CURRENT_BINARY_DIR}/${pc_file}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc_file}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

function(fnk_install_program target)
  file(RELATIVE_PATH to_lib /root/${CMAKE_INSTALL_BINDIR} /root/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

function(fnk_install_header header)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
