# What `cmake --install` puts where, and the Debian package made of it.
include(GNUInstallDirs)

option(VESK_DEBIAN_LAYOUT
  "Install as a Debian package wants it: compressed manual pages, a copyright file and a changelog"
  OFF)
# Who the package names as its maintainer, and its home page. Debian's own
# tools take the maintainer from DEBFULLNAME and DEBEMAIL, so a packager who
# set those gets them here too; -DVESK_MAINTAINER= and -DVESK_HOMEPAGE=
# override both. An empty home page leaves the field out.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(VESK_DEFAULT_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(VESK_DEFAULT_MAINTAINER "the vesk authors <$ENV{DEBEMAIL}>")
  endif()
else()
  set(VESK_DEFAULT_MAINTAINER "the vesk authors <vesk@example.org>")
endif()
set(VESK_MAINTAINER "${VESK_DEFAULT_MAINTAINER}"
  CACHE STRING "Maintainer named in the Debian package and its changelog")
set(VESK_HOMEPAGE ""
  CACHE STRING "Home page named in the Debian package; none when empty")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

# The programs people run; a new program installs its target here too.
install(TARGETS vesk vesk-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(VESK_INSTALLED_PROGRAMS
  ${CMAKE_INSTALL_BINDIR}/vesk ${CMAKE_INSTALL_BINDIR}/vesk-sync)

# The stand-in stays out of PATH: scripts that find an osascript there take
# the system for macOS. The daemon looks for it at ../libexec/vesk/osascript
# from its own executable when PATH has none. macOS has the real one.
if(NOT APPLE)
  install(TARGETS osascript_standin
    RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesk)
  list(APPEND VESK_INSTALLED_PROGRAMS ${CMAKE_INSTALL_LIBEXECDIR}/vesk/osascript)
endif()
# Shows one task's reminder now, through the osascript the daemon would
# use; on Linux that is the stand-in beside it.
install(TARGETS vesk-remind RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesk)
list(APPEND VESK_INSTALLED_PROGRAMS ${CMAKE_INSTALL_LIBEXECDIR}/vesk/vesk-remind)
# Stops the reminder daemon, found through the lock it holds.
install(TARGETS vesk-daemon RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesk)
list(APPEND VESK_INSTALLED_PROGRAMS ${CMAKE_INSTALL_LIBEXECDIR}/vesk/vesk-daemon)
# The completion scripts' task candidates (see below).
install(TARGETS vesk-complete RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesk)
list(APPEND VESK_INSTALLED_PROGRAMS ${CMAKE_INSTALL_LIBEXECDIR}/vesk/vesk-complete)

# A stripped installation (cmake --install --strip, and the package) also
# drops what strip leaves: .comment, the compilers' names and versions, and
# .note, as Debian's own packaging strips them.
if(CMAKE_OBJCOPY AND NOT APPLE)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${VESK_INSTALLED_PROGRAMS})
        execute_process(
          COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
          RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"objcopy failed on \${program}\")
        endif()
      endforeach()
    endif()")
endif()

# One manual page per program; a new program adds its page to this list.
set(VESK_MAN_PAGES doc/vesk.1 doc/vesk-sync.1)
# The pages as installed, made when configuring: their header and footer
# name vesk and its version. A page names the system it belongs to twice,
# in ".Os vesk" (the footer) and in ".ds doc-volume-operating-system vesk",
# which groff's mdoc puts in the header where it would otherwise say BSD;
# the version is added to both.
set(VESK_BUILT_MAN_PAGES)
foreach(page IN LISTS VESK_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  file(READ ${page} text)
  foreach(line ".ds doc-volume-operating-system vesk" ".Os vesk")
    string(REPLACE "\n${line}\n" "\n${line} ${PROJECT_VERSION}\n" versioned "${text}")
    if(versioned STREQUAL text)
      message(FATAL_ERROR "${page} needs the line \"${line}\" in its header")
    endif()
    set(text "${versioned}")
  endforeach()
  # Put in place only when it changed, so that what is made of it is not
  # made again after every configure; a change of the page configures again.
  set(built ${CMAKE_BINARY_DIR}/man/${name})
  file(WRITE ${built}.new "${text}")
  file(COPY_FILE ${built}.new ${built} ONLY_IF_DIFFERENT)
  file(REMOVE ${built}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  list(APPEND VESK_BUILT_MAN_PAGES ${built})
endforeach()

if(VESK_DEBIAN_LAYOUT)
  # Debian ships manual pages and changelogs compressed, without a time
  # stamp in the gzip header so that the package builds reproducibly.
  find_program(VESK_GZIP gzip REQUIRED)
  set(VESK_COMPRESSED_MAN_PAGES)
  foreach(page IN LISTS VESK_MAN_PAGES)
    get_filename_component(name ${page} NAME)
    set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${VESK_GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${name} > ${out}
      DEPENDS ${CMAKE_BINARY_DIR}/man/${name}
      VERBATIM)
    list(APPEND VESK_COMPRESSED_MAN_PAGES ${out})
  endforeach()
  set(VESK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  # The package's version is the project's; its changelog must have begun
  # it. A release bumps project(VERSION) and adds the entry together.
  file(STRINGS dist/changelog.in VESK_CHANGELOG_TOP LIMIT_COUNT 1)
  if(NOT VESK_CHANGELOG_TOP MATCHES "^vesk \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "dist/changelog.in has no entry on top for version "
      "${PROJECT_VERSION}, the project's (CMakeLists.txt, project(VERSION)). "
      "Add one above the others, in their form: its first line "
      "\"vesk (${PROJECT_VERSION}) unstable; urgency=medium\", what changed, "
      "and the line with the maintainer and the date as `date -R` prints it; "
      "then configure again. README.md, \"Releasing\", has the whole round.")
  endif()
  configure_file(dist/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
  add_custom_command(OUTPUT ${VESK_CHANGELOG_GZ}
    COMMAND ${VESK_GZIP} -9n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${VESK_CHANGELOG_GZ}
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
  add_custom_target(vesk_debian_docs ALL
    DEPENDS ${VESK_COMPRESSED_MAN_PAGES} ${VESK_CHANGELOG_GZ})
  install(FILES ${VESK_COMPRESSED_MAN_PAGES}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The machine-readable copyright file carries the license text indented by
  # one space, with "." for its empty lines.
  file(READ LICENSE VESK_LICENSE_TEXT)
  string(STRIP "${VESK_LICENSE_TEXT}" VESK_LICENSE_TEXT)
  string(REPLACE "\n" "\n " VESK_LICENSE_TEXT "${VESK_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" VESK_LICENSE_TEXT "${VESK_LICENSE_TEXT}")
  configure_file(dist/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${VESK_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The user's README, compressed as Debian's documentation is.
  set(VESK_README_GZ ${CMAKE_BINARY_DIR}/doc/README.md.gz)
  add_custom_command(OUTPUT ${VESK_README_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${VESK_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/dist/README.user.md > ${VESK_README_GZ}
    DEPENDS dist/README.user.md
    VERBATIM)
  add_custom_target(vesk_debian_readme ALL DEPENDS ${VESK_README_GZ})
  install(FILES ${VESK_README_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # lintian's notes on false positives, where lintian looks for them.
  install(FILES dist/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vesk)
else()
  install(FILES ${VESK_BUILT_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES dist/README.user.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
    RENAME README.md)
endif()

# Shell completion. The scripts get their candidates from vesk-complete,
# installed out of PATH with the programs above, and name it by its full path (put in at @VESK_COMPLETE@,
# inside single quotes). The copies in the build tree, which the tests run,
# name the built program; the installed ones are made when installing, for
# the prefix installed to, as the service below is.
set(VESK_COMPLETIONS ${CMAKE_BINARY_DIR}/completions)
set(VESK_COMPLETIONS_STAGED ${CMAKE_BINARY_DIR}/completions-installed)
set(VESK_COMPLETION_SCRIPTS vesk.bash _vesk vesk.fish)
foreach(script IN LISTS VESK_COMPLETION_SCRIPTS)
  # bash looks its completion up by the command's own name.
  string(REPLACE "vesk.bash" "vesk" out ${script})
  set(VESK_COMPLETE "$<TARGET_FILE:vesk-complete>")
  configure_file(completions/${script} ${VESK_COMPLETIONS}/${out}.in @ONLY)
  file(GENERATE OUTPUT ${VESK_COMPLETIONS}/${out}
    INPUT ${VESK_COMPLETIONS}/${out}.in)
  install(CODE "
    set(VESK_COMPLETE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/vesk/vesk-complete\")
    if(VESK_COMPLETE MATCHES \"'\")
      message(FATAL_ERROR \"vesk-complete's path may not hold a single quote: \${VESK_COMPLETE}\")
    endif()
    configure_file(\"${CMAKE_SOURCE_DIR}/completions/${script}\"
                   \"${VESK_COMPLETIONS_STAGED}/${out}\" @ONLY)")
endforeach()
install(FILES ${VESK_COMPLETIONS_STAGED}/vesk
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${VESK_COMPLETIONS_STAGED}/_vesk
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${VESK_COMPLETIONS_STAGED}/vesk.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The reminder daemon as a systemd user service. It names the installed
# program, so it is made when installing, for the prefix installed to
# (cmake --install --prefix may differ from the configured one); the tests
# check a copy that names the built program.
if(NOT APPLE)
  set(VESK_SERVICE_STAGED ${CMAKE_BINARY_DIR}/dist/vesk.service)
  install(CODE "
    set(VESK_SERVICE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vesk\")
    configure_file(\"${CMAKE_SOURCE_DIR}/dist/vesk.service.in\"
                   \"${VESK_SERVICE_STAGED}\" @ONLY)")
  install(FILES ${VESK_SERVICE_STAGED} DESTINATION lib/systemd/user)
endif()

# vesk-sync every 15 minutes: a user service and its timer, made like the
# reminder service's; the tests check a copy that names the built program.
if(NOT APPLE)
  set(VESK_SYNC_SERVICE_STAGED ${CMAKE_BINARY_DIR}/dist/vesk-sync.service)
  install(CODE "
    set(VESK_SYNC_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vesk-sync\")
    configure_file(\"${CMAKE_SOURCE_DIR}/dist/vesk-sync.service.in\"
                   \"${VESK_SYNC_SERVICE_STAGED}\" @ONLY)")
  install(FILES ${VESK_SYNC_SERVICE_STAGED} dist/vesk-sync.timer
    DESTINATION lib/systemd/user)
  if(VESK_BUILD_TESTS)
    set(VESK_SYNC_EXEC "$<TARGET_FILE:vesk-sync>")
    set(VESK_SYNC_UNITS ${CMAKE_BINARY_DIR}/tests/package/sync-units)
    configure_file(dist/vesk-sync.service.in
      ${VESK_SYNC_UNITS}/vesk-sync.service.in @ONLY)
    file(GENERATE OUTPUT ${VESK_SYNC_UNITS}/vesk-sync.service
      INPUT ${VESK_SYNC_UNITS}/vesk-sync.service.in)
    configure_file(dist/vesk-sync.timer ${VESK_SYNC_UNITS}/vesk-sync.timer
      COPYONLY)
    add_test(NAME package.sync_timer
      COMMAND ${CMAKE_SOURCE_DIR}/tests/package/service_test.sh
        ${VESK_SYNC_UNITS}/vesk-sync.service ${VESK_SYNC_UNITS}/vesk-sync.timer)
    set_tests_properties(package.sync_timer PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

if(VESK_BUILD_TESTS)
  set(VESK_PACKAGE_TESTS ${CMAKE_SOURCE_DIR}/tests/package)

  add_test(NAME package.man_lint
    COMMAND ${VESK_PACKAGE_TESTS}/man_lint_test.sh ${VESK_BUILT_MAN_PAGES})
  add_test(NAME package.man_pages
    COMMAND ${VESK_PACKAGE_TESTS}/man_pages_test.sh ${PROJECT_VERSION}
      ${VESK_BUILT_MAN_PAGES})

  foreach(shell bash zsh fish)
    add_test(NAME package.completion.${shell}
      COMMAND ${VESK_PACKAGE_TESTS}/completion_test.sh ${shell} ${VESK_COMPLETIONS})
  endforeach()

  if(NOT APPLE)
    set(VESK_SERVICE_EXEC "$<TARGET_FILE:vesk>")
    configure_file(dist/vesk.service.in
      ${CMAKE_BINARY_DIR}/tests/package/vesk.service.in @ONLY)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests/package/vesk.service
      INPUT ${CMAKE_BINARY_DIR}/tests/package/vesk.service.in)
    add_test(NAME package.service
      COMMAND ${VESK_PACKAGE_TESTS}/service_test.sh
        ${CMAKE_BINARY_DIR}/tests/package/vesk.service)
    set_tests_properties(package.service PROPERTIES SKIP_RETURN_CODE 77)
  endif()

  # Installs into a fresh prefix and checks where everything landed.
  add_test(NAME package.install_layout
    COMMAND ${VESK_PACKAGE_TESTS}/install_layout_test.sh ${CMAKE_BINARY_DIR})
endif()

# The Debian package: cpack --preset package (see tests/package/check_deb.sh).
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "the vesk authors")
set(CPACK_PACKAGE_CONTACT "${VESK_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VESK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnotify-bin, git")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vesk keeps one user's tasks, each with a number, a name, a priority and a
done mark, in small JSON files under ~/.vesk. One invocation runs one
command: add, list (grouped or as a table), remove, mark done, change a
priority, view the archive or print a summary. Done tasks older than a day
move to the archive by themselves.
.
A background daemon raises a desktop notification every hour for each task
left undone for more than a day, through notify-send on Linux. It can run as
a systemd user service. Shell completion for bash, zsh and fish is included.")
include(CPack)
