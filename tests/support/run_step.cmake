# run_step(<name> <command...>) for the cmake -P scripts that ctest runs:
# runs the command, fails the script with its output unless it exits 0, and
# leaves what it printed in step_output.
function(run_step name)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${name} failed (${result}):\n${output}")
    endif()
    message(STATUS "${name}: done")
    set(step_output "${output}" PARENT_SCOPE)
endfunction()
