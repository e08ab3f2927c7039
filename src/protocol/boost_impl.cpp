// Boost.JSON and Boost.URL compiled into our own code: one translation unit
// built with the project's flags, position-independent, so the same code
// serves the program, the relay module and the sanitizer builds.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
