# The Debian package (cpack, or scripts/package.sh for a release build): the program in
# /usr/bin with the alias telv-export, its deployment file in /etc/telv-export where the
# program looks for it, a menu entry with its icon, the unattended run as systemd user units, the manual
# page and the package's documents. Nothing here runs at build time but file generation.
set(TELV_PACKAGE_NAME telv-export)
set(debian_dir ${CMAKE_CURRENT_LIST_DIR})
set(staged ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${staged})
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${debian_dir}/changelog ${PROJECT_SOURCE_DIR}/docs/TELVExport.1
             ${PROJECT_SOURCE_DIR}/docs/TELVExport.fr.1
             ${PROJECT_SOURCE_DIR}/config/TELVExport.conf)

# The package revision and the maintainer come from the changelog's latest entry.
file(STRINGS ${debian_dir}/changelog changelog_top LIMIT_COUNT 1 ENCODING UTF-8)
if(NOT changelog_top MATCHES "^${TELV_PACKAGE_NAME} \\(([^)]+)-([^-)]+)\\) ")
  message(FATAL_ERROR "contrib/debian/changelog: the first line names no version of ${TELV_PACKAGE_NAME}")
endif()
set(changelog_upstream ${CMAKE_MATCH_1})
set(changelog_revision ${CMAKE_MATCH_2})
if(NOT changelog_upstream STREQUAL PROJECT_VERSION)
  message(WARNING "contrib/debian/changelog: latest entry is ${changelog_upstream}, the program is ${PROJECT_VERSION}")
endif()
file(STRINGS ${debian_dir}/changelog changelog_signature REGEX "^ -- " LIMIT_COUNT 1 ENCODING UTF-8)
if(NOT changelog_signature MATCHES "^ -- (.+>)  ")
  message(FATAL_ERROR "contrib/debian/changelog: the latest entry has no signature line")
endif()
set(changelog_maintainer ${CMAKE_MATCH_1})

# Compressed as Debian keeps them (no name or time stamp in the gzip header).
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${debian_dir}/changelog OUTPUT_FILE ${staged}/changelog.Debian.gz)
execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/docs/TELVExport.1 OUTPUT_FILE ${staged}/TELVExport.1.gz)
# The French page, for man -L fr (and a French session).
file(MAKE_DIRECTORY ${staged}/fr)
execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/docs/TELVExport.fr.1 OUTPUT_FILE ${staged}/fr/TELVExport.1.gz)
file(CREATE_LINK TELVExport ${staged}/telv-export SYMBOLIC)
file(CREATE_LINK TELVExport.1.gz ${staged}/telv-export.1.gz SYMBOLIC)
file(CREATE_LINK TELVExport.1.gz ${staged}/fr/telv-export.1.gz SYMBOLIC)

# An installed program cannot write beside itself: its export folder is each user's ~/TELV.
file(READ ${PROJECT_SOURCE_DIR}/config/TELVExport.conf deployment)
string(REGEX REPLACE "\nExportFolder=[^\n]*" "\nExportFolder=~/TELV" installed_deployment "${deployment}")
if(installed_deployment STREQUAL deployment)
  message(FATAL_ERROR "config/TELVExport.conf has no ExportFolder line to set for the package")
endif()
file(CONFIGURE OUTPUT ${staged}/etc/TELVExport.conf CONTENT "${installed_deployment}" @ONLY)

install(TARGETS TELVExport RUNTIME DESTINATION bin)
install(FILES ${staged}/telv-export DESTINATION bin)
install(FILES ${staged}/etc/TELVExport.conf DESTINATION /etc/telv-export)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/telv-export.desktop DESTINATION share/applications)
# The menu entry's icon (the PNG is the SVG drawn at 48 px: rsvg-convert -w 48 -h 48).
install(FILES ${PROJECT_SOURCE_DIR}/contrib/icons/telv-export.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/icons/telv-export.png DESTINATION share/icons/hicolor/48x48/apps)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/systemd/telv-export.service
              ${PROJECT_SOURCE_DIR}/contrib/systemd/telv-export.timer DESTINATION lib/systemd/user)
install(FILES ${staged}/TELVExport.1.gz ${staged}/telv-export.1.gz DESTINATION share/man/man1)
install(FILES ${staged}/fr/TELVExport.1.gz ${staged}/fr/telv-export.1.gz DESTINATION share/man/fr/man1)
install(FILES ${debian_dir}/lintian-overrides DESTINATION share/lintian/overrides RENAME ${TELV_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${debian_dir}/copyright ${staged}/changelog.Debian.gz
        DESTINATION share/doc/${TELV_PACKAGE_NAME})
file(WRITE ${staged}/conffiles "/etc/telv-export/TELVExport.conf\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TELV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pupils and meal files for the TELV platform, sent by FTP/SFTP")
set(CPACK_PACKAGE_DESCRIPTION [[
Reads a school-catering product's Firebird database and writes, for every
establishment, the TELV platform's pupils file and four daily meal-count files,
then uploads them with curl to every configured FTP or SFTP destination.
Staff use a window; a scheduler starts it with the words eleves and repas for
the unattended daily run, which sends its log and ends by itself.]])
set(CPACK_DEBIAN_PACKAGE_RELEASE ${changelog_revision})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${changelog_maintainer}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links are found by dpkg-shlibdeps; the programs it runs are not:
# curl uploads, ssh-keyscan (openssh-client) reads an SFTP server's host key. The toolkit's
# French translations (file dialog, standard buttons) are data files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "curl, openssh-client, qt6-translations-l10n")
# The embedded engine opens local database files (a database on a server needs none), so
# apt installs it unless told not to; xdg-open shows the export folder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server-core, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${staged}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# /etc lies outside the /usr prefix: the files are staged under DESTDIR, the prefix fixed.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
