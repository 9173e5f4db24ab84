# What the screen and the service client agree on across the bridge: the action names the
# screen sends, the text slots it reads, and the service's page where a linking code is
# entered. This list is the one place they are written. The build writes them into the
# screen's header (mod/protocol.hpp.in → generated/quilora/protocol.hpp) and the client's
# constants (service/Protocol.java.in → generated/Protocol.java); every entry must be
# named by both templates, and they may name nothing else of it.
#
# One entry a line, `set(QUILORA_<KIND>_<NAME> "<value>" CACHE INTERNAL "<meaning>")`.
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)  # read on its own, by the list's test
endif()

# Action names, sent with `action`.
set(QUILORA_ACTION_OPEN "open" CACHE INTERNAL "The screen was opened")
set(QUILORA_ACTION_SEARCH "search" CACHE INTERNAL "A new search text, its first page")
set(QUILORA_ACTION_REFRESH "refresh" CACHE INTERNAL "The current search again")
set(QUILORA_ACTION_PREVIOUS "prev" CACHE INTERNAL "The previous map")
set(QUILORA_ACTION_NEXT "next" CACHE INTERNAL "The next map")
set(QUILORA_ACTION_DIFFICULTY "diff" CACHE INTERNAL "The selected map's next difficulty")
set(QUILORA_ACTION_LEADERBOARD "leader" CACHE INTERNAL "The selected map's leaderboard")
set(QUILORA_ACTION_INSTALL "install" CACHE INTERNAL "Queues the selected map for installing")
set(QUILORA_ACTION_LINK "link" CACHE INTERNAL "Starts linking the account with a device code")
set(QUILORA_ACTION_LOGOUT "logout" CACHE INTERNAL "Signs the account out")
set(QUILORA_ACTION_REMOVE "remove" CACHE INTERNAL "Removes the selected map (two presses)")

# Text slots, read with `text`: the account and status text, the selected map and the
# leaderboard (shown in the screen's text areas of the same index), the confirmation address of
# a linking under way, and the folder names of the maps removed since the slot was last read
# (one a line; read once after `takeInstall` reports a change).
set(QUILORA_SLOT_SUMMARY "0" CACHE INTERNAL "Account and status text")
set(QUILORA_SLOT_SELECTED "1" CACHE INTERNAL "The selected map")
set(QUILORA_SLOT_STANDINGS "2" CACHE INTERNAL "The leaderboard")
set(QUILORA_SLOT_BROWSER_URL "3" CACHE INTERNAL "The confirmation address of a linking")
set(QUILORA_SLOT_REMOVED "4" CACHE INTERNAL "Folder names of removed maps, handed over once")
set(QUILORA_SLOT_SHOWN "3" CACHE INTERNAL "Slots below this are shown in text areas")

# The service's page where a linking code is entered, after the service origin.
set(QUILORA_PAGE_CONNECT "/connect/" CACHE INTERNAL "The page where a linking code is entered")

# quilora_protocol_check(<template> ...): stops the configuration when a template names an
# entry missing from the list, or misses one of the list's entries.
function(quilora_protocol_check)
    file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_FILE} lines
        REGEX "^set\\(QUILORA_(ACTION|SLOT|PAGE)_[A-Z_]+ ")
    set(entries "")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "QUILORA_[A-Z_]+" entry "${line}")
        list(APPEND entries ${entry})
    endforeach()
    foreach(template IN LISTS ARGN)
        file(READ ${template} text)
        string(REGEX MATCHALL "@QUILORA_(ACTION|SLOT|PAGE)_[A-Z_]+@" named "${text}")
        string(REPLACE "@" "" named "${named}")
        foreach(entry IN LISTS named)
            if(NOT entry IN_LIST entries)
                message(FATAL_ERROR "${template} names ${entry}, which cmake/Protocol.cmake does not list")
            endif()
        endforeach()
        foreach(entry IN LISTS entries)
            if(NOT entry IN_LIST named)
                message(FATAL_ERROR "${template} does not name ${entry} of cmake/Protocol.cmake")
            endif()
        endforeach()
    endforeach()
endfunction()
# The templates checked; a test gives others (cmake -DQUILORA_PROTOCOL_TEMPLATES=... -P).
if(NOT DEFINED QUILORA_PROTOCOL_TEMPLATES)
    set(QUILORA_PROTOCOL_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/../mod/protocol.hpp.in
        ${CMAKE_CURRENT_LIST_DIR}/../service/Protocol.java.in)
endif()
quilora_protocol_check(${QUILORA_PROTOCOL_TEMPLATES})
