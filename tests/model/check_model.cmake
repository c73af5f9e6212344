# cmake -P script run by ctest: checks the model QV_MODEL (with the other
# .pml files beside it) in QV_WORK_DIR. spin turns it into the verifier
# pan.c, with each of QV_DEFINES as a -D macro; the C compiler QV_CC builds
# pan, which searches every state: QV_RUN safety checks the assertions and
# end states, QV_RUN liveness the ltl property under weak fairness. Prints
# pan's report, and fails unless the search was whole and found no error.
foreach(required QV_SPIN QV_CC QV_MODEL QV_WORK_DIR QV_RUN)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

# A copy of the model, so that pan's trail of an error lands beside it.
file(REMOVE_RECURSE ${QV_WORK_DIR})
get_filename_component(model_dir ${QV_MODEL} DIRECTORY)
get_filename_component(model_name ${QV_MODEL} NAME)
file(GLOB model_files ${model_dir}/*.pml)
file(COPY ${model_files} DESTINATION ${QV_WORK_DIR})

set(defines "")
foreach(define IN LISTS QV_DEFINES)
    list(APPEND defines -D${define})
endforeach()
# Weak fairness needs one slot per process; pan's code is generated, so its
# warnings are not ours (-w).
set(pan_flags -O2 -w -DNFAIR=3)
if(QV_RUN STREQUAL "safety")
    list(APPEND pan_flags -DSAFETY -DNOCLAIM)
    set(pan_options -m100000)
elseif(QV_RUN STREQUAL "liveness")
    set(pan_options -a -f -m100000)
else()
    message(FATAL_ERROR "QV_RUN is safety or liveness, not ${QV_RUN}")
endif()

set(in_work_dir ${CMAKE_COMMAND} -E chdir ${QV_WORK_DIR})
run_step("spin -a" ${in_work_dir} ${QV_SPIN} ${defines} -a ${model_name})
run_step("cc pan.c" ${in_work_dir} ${QV_CC} ${pan_flags} -o pan pan.c)
run_step("pan ${pan_options}" ${in_work_dir} ./pan ${pan_options})

string(REGEX REPLACE "Depth=[^\n]*\n" "" report "${step_output}")
message("${report}")
if(NOT report MATCHES "errors: 0\n" OR report MATCHES "Search not completed|depth too small")
    string(REPLACE ";" " " replay "spin -t -p ${defines} ${model_name}")
    message(FATAL_ERROR "the model check failed; to replay the trail: cd ${QV_WORK_DIR} && ${replay}")
endif()
