# Writes halvorin.1.gz from the program's own help: help2man reads `halvorin --help` and `--version`, and
# each command's `--help` becomes a section of its own, so the page never repeats what the program says.
#   cmake -DPROGRAM=… -DOUTPUT=…/halvorin.1.gz -DWORK=<folder> -P ManPage.cmake
foreach(var PROGRAM OUTPUT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake needs -D${var}=…")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
# The commands are the lines of the "Subcommands:" block.
string(REGEX MATCH "Subcommands:\n([^\n]+\n)+" block "${help}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "${block}")

set(include "[COMMANDS]\n")
foreach(entry ${commands})
  string(STRIP "${entry}" command)
  execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${rc})")
  endif()
  # The usage line names the build's path of the program; the page names the program.
  string(REGEX REPLACE "Usage: [^ ]*halvorin" "Usage: halvorin" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  set(include "${include}.SS ${command}\n.nf\n${text}.fi\n")
endforeach()
string(APPEND include "[FILES]\n"
       ".TP\n\\fI$XDG_CONFIG_HOME/pelmorix/store.ini\\fR (default \\fI~/.config/pelmorix/store.ini\\fR)\n"
       "The user's settings and registry of components.\n"
       ".TP\n\\fI/usr/share/halvorin/workflows/Snakefile\\fR (\\fIPREFIX/share/halvorin/workflows/\\fR after \\fBmake install\\fR)\n"
       "The Snakemake workflow that runs a \\fBhalvorin batch\\fR manifest one job per row, on one machine or a "
       "Slurm cluster: \\fBsnakemake -s /usr/share/halvorin/workflows/Snakefile --cores 8 --config "
       "manifest=runs.tsv out=results\\fR.\n"
       "[ENVIRONMENT]\n.TP\n\\fBPELMORIX_STORE\\fR\nA store file to use in place of the user's.\n")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/halvorin.h2m "${include}")

execute_process(
  COMMAND help2man --no-info --section 1 --name "a small LC-MS host for the Pelmorix processing component"
          --include ${WORK}/halvorin.h2m --output ${WORK}/halvorin.1 ${PROGRAM}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc})")
endif()
# The page shows the program's name, not the build folder's path to it.
file(READ ${WORK}/halvorin.1 page)
get_filename_component(folder ${PROGRAM} DIRECTORY)
string(REPLACE "${folder}/" "" page "${page}")
file(WRITE ${WORK}/halvorin.1 "${page}")
execute_process(COMMAND gzip -9n -c ${WORK}/halvorin.1 OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed (${rc})")
endif()
