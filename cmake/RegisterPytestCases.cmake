# Read by ctest when it starts (a TEST_INCLUDE_FILES script): registers every
# test function of the pytest suite in PYTEST_SUITE as a test of its own,
# PYTEST_PREFIX followed by its node id (FILE::FUNCTION; the cases of a
# parametrized function run in its one test).  Collecting when ctest starts,
# not when CMake configures, means a function added since is never left out.
# A suite that does not collect, or a case whose name this script cannot
# read, gives a failing test PYTEST_PREFIX"collection" instead.
#
# Set by the including script: PYTEST_PYTHON, PYTEST_SUITE, PYTEST_PREFIX,
# PYTEST_ENVIRONMENT (a list of NAME=VALUE), PYTEST_TIMEOUT.
set(collect ${PYTEST_PYTHON} -m pytest --collect-only -q -p no:cacheprovider ${PYTEST_SUITE})
execute_process(COMMAND ${collect} WORKING_DIRECTORY ${PYTEST_SUITE}
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE listing)

# One node id a line, then "N tests collected in ...".
string(REGEX MATCHALL "(^|\n)[^\n:]+\\.py(::[A-Za-z_][A-Za-z0-9_]*)+" nodes "${listing}")
list(LENGTH nodes found)
string(REGEX MATCH "([0-9]+) tests? collected" summary "${listing}")
if(NOT result EQUAL 0 OR NOT summary OR NOT found EQUAL CMAKE_MATCH_1)
  add_test(${PYTEST_PREFIX}collection ${collect})
  set_tests_properties(${PYTEST_PREFIX}collection PROPERTIES WORKING_DIRECTORY ${PYTEST_SUITE}
                       ENVIRONMENT "${PYTEST_ENVIRONMENT}" FAIL_REGULAR_EXPRESSION ".")
  return()
endif()

string(REPLACE "\n" "" nodes "${nodes}")
list(REMOVE_DUPLICATES nodes)
foreach(node IN LISTS nodes)
  add_test(${PYTEST_PREFIX}${node} ${PYTEST_PYTHON} -m pytest -q -p no:cacheprovider ${node})
  set_tests_properties(${PYTEST_PREFIX}${node} PROPERTIES WORKING_DIRECTORY ${PYTEST_SUITE}
                       ENVIRONMENT "${PYTEST_ENVIRONMENT}" TIMEOUT ${PYTEST_TIMEOUT})
endforeach()
