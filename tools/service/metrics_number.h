// Numbers as the exposition formats write them. Pure; any thread.
#pragma once

#include <string>

namespace qvdemo {

// A sample's value: a whole number without a fraction, anything else in the
// shortest form that reads back the same; "+Inf", "-Inf", "NaN".
std::string FormatSampleValue(double value);
// A bucket's bound for its "le" label, without an exponent: "0.0000025".
std::string FormatBound(double seconds);

}  // namespace qvdemo
