# Run by CPack between the staging install and the archive: gives the Debian
# package Debian's layout, and every file the last commit's time, so that
# two builds of one commit give the same bytes. `cmake --install` keeps the
# plain layout (bin/, an uncompressed manual page), as users of a prefix such
# as /usr/local expect.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr)
  set(doc ${usr}/share/doc/${CPACK_PACKAGE_NAME})

  # Debian keeps games in /usr/games, stripped as dh_strip strips them.
  file(MAKE_DIRECTORY ${usr}/games)
  file(RENAME ${usr}/bin/${CPACK_PACKAGE_NAME} ${usr}/games/${CPACK_PACKAGE_NAME})
  file(REMOVE_RECURSE ${usr}/bin)
  execute_process(
    COMMAND ${CPACK_COUNTDOWN_STRIP} --strip-unneeded --remove-section=.comment
            --remove-section=.note ${usr}/games/${CPACK_PACKAGE_NAME}
    COMMAND_ERROR_IS_FATAL ANY)

  # gzip -9n: the best compression, and no name or time stamp in the header.
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_COUNTDOWN_PACKAGING_DIR}/changelog ${doc}/changelog)
  file(COPY_FILE ${CPACK_COUNTDOWN_PACKAGING_DIR}/copyright ${doc}/copyright)
  foreach(file IN ITEMS ${doc}/changelog ${usr}/share/man/man6/${CPACK_PACKAGE_NAME}.6)
    execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(CHMOD_RECURSE ${usr} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)
  file(CHMOD ${usr}/games/${CPACK_PACKAGE_NAME} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# The time stamps: the last commit's, found at configure time. The DEB
# generator takes them from SOURCE_DATE_EPOCH, the archives from the files.
if(CPACK_COUNTDOWN_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_COUNTDOWN_SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec
            touch -h -d @${CPACK_COUNTDOWN_SOURCE_DATE_EPOCH} {} +
    COMMAND_ERROR_IS_FATAL ANY)
endif()
