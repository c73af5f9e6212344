// FigureText: a figure as the table and the targets print it: large rates
// with an SI suffix ("1.54 M", "85.3 k"), small figures with three
// significant digits.
#pragma once

#include <string>

namespace bench {

std::string FigureText(double value);

}  // namespace bench
