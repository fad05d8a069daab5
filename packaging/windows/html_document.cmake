# A manual page or a Markdown document as an HTML page, for Windows:
#   cmake -DTOOL=mandoc -DIN=page.1 -DOUT=page.html -P html_document.cmake
#   cmake -DTOOL=cmark-gfm -DIN=doc.md -DOUT=doc.html -DTITLE=Title -P html_document.cmake
# mandoc makes a whole page; cmark-gfm renders the body (with its table extension) and
# the page around it names its encoding. Both take the style sheet manual.css beside them.
get_filename_component(tool_name ${TOOL} NAME)
if(tool_name STREQUAL "mandoc")
    execute_process(COMMAND ${TOOL} -T html -O style=manual.css ${IN} OUTPUT_VARIABLE page
                    RESULT_VARIABLE status)
else()
    execute_process(COMMAND ${TOOL} -e table ${IN} OUTPUT_VARIABLE body RESULT_VARIABLE status)
    set(page "<!DOCTYPE html>
<html>
<head>
<meta charset=\"utf-8\"/>
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"/>
<link rel=\"stylesheet\" href=\"manual.css\" type=\"text/css\"/>
<title>${TITLE}</title>
</head>
<body>
${body}</body>
</html>
")
endif()
if(NOT status EQUAL 0 OR page STREQUAL "")
    message(FATAL_ERROR "${TOOL} failed on ${IN}")
endif()
file(WRITE ${OUT} "${page}")
