# Installs the browser tests' npm packages (package-lock.json) into DIR, once:
#   cmake -DSOURCE=tests/web -DDIR=... -DNPM=npm -P npm_setup.cmake
# PUPPETEER_SKIP_DOWNLOAD keeps puppeteer from fetching a browser of its own;
# .npmrc leaves out the peer package @axe-core/puppeteer names (puppeteer,
# whose core is installed).
set(stamp ${DIR}/installed.stamp)
file(SHA256 ${SOURCE}/package-lock.json lock_hash)
file(SHA256 ${SOURCE}/.npmrc npmrc_hash)
string(APPEND lock_hash " ${npmrc_hash}")
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
  if(installed STREQUAL lock_hash)
    return()
  endif()
endif()
file(MAKE_DIRECTORY ${DIR})
configure_file(${SOURCE}/package.json ${DIR}/package.json COPYONLY)
configure_file(${SOURCE}/package-lock.json ${DIR}/package-lock.json COPYONLY)
configure_file(${SOURCE}/.npmrc ${DIR}/.npmrc COPYONLY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PUPPETEER_SKIP_DOWNLOAD=1 ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DIR} failed (${result}): the browser tests need puppeteer-core from npm")
endif()
file(WRITE ${stamp} ${lock_hash})
