# cmake -DPROGRAM=<exe> -DOUTPUT=<file> -P WriteOutput.cmake: writes a program's output to a file.
execute_process(COMMAND ${PROGRAM} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
