# Writes every preset of settings/presets.cpp as DIR/<name>.cfg with
# brimwell-config (run by the brimwell_presets target):
#   cmake -DCONFIG=path/to/brimwell-config -DDIR=presets -P write_presets.cmake
execute_process(COMMAND ${CONFIG} presets OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "brimwell-config presets failed (${result})")
endif()
# A preset renamed or removed leaves no stale file behind.
file(GLOB stale ${DIR}/*.cfg)
if(stale)
  file(REMOVE ${stale})
endif()
file(MAKE_DIRECTORY ${DIR})
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  string(REGEX MATCH "^[a-z0-9-]+" name "${line}")
  if(name)
    execute_process(COMMAND ${CONFIG} preset ${name} ${DIR}/${name}.cfg RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "brimwell-config preset ${name} failed (${result})")
    endif()
  endif()
endforeach()
file(TOUCH ${DIR}/.written)
