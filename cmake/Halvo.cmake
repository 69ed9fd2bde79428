# Helpers shared by every folder of the build.
#
# Each subsystem is a static library named after its folder under src/.
# Sources are picked up by glob so that adding a class is adding its files.

function(halvo_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    elseif(MSVC)
        target_compile_options(${target} PRIVATE /W3 /utf-8)
    endif()
endfunction()

# halvo_add_library(<name> [LIBS <targets...>] [EXCLUDE <file names...>])
function(halvo_add_library name)
    cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    foreach(ex IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "/${ex}$")
    endforeach()
    set(cpp ${sources})
    list(FILTER cpp INCLUDE REGEX "\\.cpp$")
    if(NOT cpp)
        # A subsystem without code yet still exists for its dependants.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LIBS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    # Ninja reruns moc when a file it scanned last time changes, not when the
    # glob brings a new one (a new class, a rebase): its meta-object code
    # would be missing until the build tree is cleaned. So a changed file
    # list makes the next build scan the library anew.
    string(SHA1 file_list "${sources}")
    set(list_stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen_sources.sha1)
    set(previous_list "")
    if(EXISTS ${list_stamp})
        file(READ ${list_stamp} previous_list)
    endif()
    if(NOT previous_list STREQUAL file_list)
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
        file(WRITE ${list_stamp} ${file_list})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    halvo_warnings(${name})
endfunction()

# halvo_add_test(<name> [SOURCES <files...>] LIBS <targets...>
#                [LABELS unit|integration] [TIMEOUT <seconds>]
#                [RESOURCE_LOCK <names...>])
# One Qt Test executable, registered with CTest under its own name. Tests that
# bind a fixed port (5000, 5001) name it in RESOURCE_LOCK ("port5000",
# "port5001") so that parallel ctest runs never bind it twice.
function(halvo_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    halvo_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1")
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
endfunction()
