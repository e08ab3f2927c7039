// Boost.URL compiled into our own code, like Boost.JSON in json/, beside
// the configuration, which alone reads URLs.
//
// Boost.URL 1.81 includes <iostream> in url_base.ipp without using it. In
// libstdc++ that include alone gives the translation unit a static
// std::ios_base::Init, which builds the eight standard streams and the whole
// classic locale before main: about half of the user-space work of
// `vestrane version`, for streams nothing here uses. The include guard keeps
// the header out; <istream> and <ostream> stand in for anything it declares.
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
