// Boost.JSON compiled into our own code: one translation unit built with the
// project's flags, position-independent, so the same code serves the program,
// the relay module and the sanitizer builds.
#include <boost/json/src.hpp>
