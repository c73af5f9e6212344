# cmake -P script run by ctest: the scrape case runs both of its contenders
# and reports every figure of each (the scraped one also its scrapes), and
# exits 0: the case itself fails the run when a scrape missed plug-ins or
# the registrar was refused its send ID. The figures are not judged.
if(NOT DEFINED QV_BENCH)
    message(FATAL_ERROR "QV_BENCH is not set")
endif()

execute_process(COMMAND ${QV_BENCH} --quick --csv --only "=plug-in scrape"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "qvbench exited ${result}:\n${err}")
endif()

function(expect_figure contender metric)
    string(FIND "${out}" "\nplug-in scrape,${contender},${metric}," at)
    if(at EQUAL -1)
        message(FATAL_ERROR "no \"${metric}\" of \"${contender}\" in:\n${out}")
    endif()
endfunction()

foreach(contender "qv 8191 plug-ins" "qv 8191 plug-ins scraped")
    foreach(metric "exchanges/s" "p99 us" "registration p99 us" "registration max us")
        expect_figure("${contender}" "${metric}")
    endforeach()
endforeach()
foreach(metric "scrape p50 us" "scrape max us")
    expect_figure("qv 8191 plug-ins scraped" "${metric}")
endforeach()
string(FIND "${out}" "\nplug-in scrape,qv 8191 plug-ins,scrape" unscraped)
if(NOT unscraped EQUAL -1)
    message(FATAL_ERROR "the contender without a scraper reports scrapes:\n${out}")
endif()
