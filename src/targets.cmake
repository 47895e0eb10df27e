# Libraries, programs and tests of the station, folder by folder.
quor_library(util)
quor_library(platform quor_util ${CURSES_LIBRARIES} Threads::Threads)
target_include_directories(quor_platform PRIVATE ${CURSES_INCLUDE_DIRS})
quor_library(engine quor_platform quor_util)

# The station's subsystems above the engine call each other both ways.
set(QUOR_STATION_LIBS)
foreach(sub app commands tnc output database)
  file(GLOB sub_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${sub}/*.cc)
  list(FILTER sub_sources EXCLUDE REGEX "_(test|main|bench)\\.cc$")
  if(sub_sources)
    quor_library(${sub} quor_engine quor_platform quor_util)
    list(APPEND QUOR_STATION_LIBS quor_${sub})
  endif()
endforeach()
foreach(lib ${QUOR_STATION_LIBS})
  set(others ${QUOR_STATION_LIBS})
  list(REMOVE_ITEM others ${lib})
  target_link_libraries(${lib} PUBLIC ${others})
  set_target_properties(${lib} PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
endforeach()
add_library(quor_station INTERFACE)
target_link_libraries(quor_station INTERFACE ${QUOR_STATION_LIBS} quor_engine quor_platform quor_util)

# Programs.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/app/quordata_main.cc)
  add_executable(quordata ${CMAKE_SOURCE_DIR}/src/app/quordata_main.cc)
  target_link_libraries(quordata PRIVATE quor_station)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/src/emulator)
  quor_library(emulator quor_platform quor_util)
  add_executable(quortnc ${CMAKE_SOURCE_DIR}/src/emulator/quortnc_main.cc)
  target_link_libraries(quortnc PRIVATE quor_emulator)
  add_executable(quorrelay ${CMAKE_SOURCE_DIR}/src/emulator/audio_relay_main.cc)
  target_link_libraries(quorrelay PRIVATE quor_emulator)
  quor_tests(emulator quor_emulator quor_station)
endif()

# The database tool quordb (src/dbtool): its library holds everything but
# main; the station's libraries come last so that their cycles resolve.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/dbtool)
  quor_library(dbtool quor_engine quor_platform quor_util)
  target_link_libraries(quor_dbtool PUBLIC quor_station)
  add_executable(quordb ${CMAKE_SOURCE_DIR}/src/dbtool/quordb_main.cc)
  target_link_libraries(quordb PRIVATE quor_dbtool quor_station)
  quor_tests(dbtool quor_dbtool quor_station)
endif()

# Tests.
quor_tests(util quor_util)
quor_tests(platform quor_platform)
quor_tests(engine quor_engine)
foreach(sub app commands tnc output database)
  quor_tests(${sub} quor_station)
endforeach()

# The tests of the test support shared by every folder's tests (src/testing,
# headers only).
quor_tests(testing quor_station)

# Benchmarks.
if(QUOR_BENCH)
  find_package(benchmark QUIET)
  find_package(SQLite3 QUIET)
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cc)
  foreach(src ${bench_sources})
    get_filename_component(bench_name ${src} NAME_WE)
    add_executable(${bench_name} ${src})
    target_link_libraries(${bench_name} PRIVATE quor_station quor_engine)
    if(SQLite3_FOUND)
      target_link_libraries(${bench_name} PRIVATE SQLite::SQLite3)
    endif()
  endforeach()
endif()

# The web view quorweb (src/web): reads a running station's folder.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/web)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
  quor_library(web quor_dbtool quor_engine quor_platform quor_util PkgConfig::MICROHTTPD Threads::Threads)
  add_executable(quorweb ${CMAKE_SOURCE_DIR}/src/web/quorweb_main.cc)
  target_link_libraries(quorweb PRIVATE quor_web quor_station)
  quor_tests(web quor_web quor_station)
  add_test(NAME web_browser COMMAND bash ${CMAKE_SOURCE_DIR}/src/web/browser_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(web_browser PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
